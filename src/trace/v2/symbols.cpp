/*
 * Collects, per name, the lines where it is defined (targets of variable-flow edges) and used
 * (flow sources, identifiers in call arguments and return texts). From these it builds live
 * ranges, sorted line lists and type states.
 */
#include "trace/v2/symbols.h"

#include "trace/v2/text_scan.h"

#include <algorithm>
#include <set>

namespace ostrel::trace {
namespace {

using LineSets = std::map<std::string, std::set<uint64_t>>;

// Names are gathered into a set first, so a name repeated within one text is inserted once.
void add_uses(std::string_view text, uint64_t line, LineSets& uses) {
  std::set<std::string> names;
  add_identifiers(text, names);
  for (const auto& name : names) uses[name].insert(line);
}

std::map<std::string, Lines> as_lists(const LineSets& sets) {
  std::map<std::string, Lines> out;
  for (const auto& [name, lines] : sets) out.emplace(name, Lines(lines.begin(), lines.end()));
  return out;
}

} // namespace

TraceV2Symbols build_symbols(const TraceInputs& in) {
  LineSets definitions;
  LineSets uses;
  for (const auto& [variable, edges] : in.variable_flow) {
    for (const auto& edge : edges) {
      // An edge turns `variable` into edge.becomes on edge.line: the new name is defined there and
      // the source is used there.
      definitions[edge.becomes].insert(edge.line);
      uses[variable].insert(edge.line);
    }
  }
  for (const auto& call : in.called_functions) {
    for (const auto& arg : call.args) add_uses(arg, call.line, uses);
    for (const auto& kwarg : call.kwargs) add_uses(kwarg, call.line, uses);
  }
  for (const auto& value : in.return_values) add_uses(value.value_text, value.line, uses);

  TraceV2Symbols symbols;
  for (const auto* sets : {&definitions, &uses}) {
    for (const auto& [name, lines] : *sets) {
      auto [it, fresh] = symbols.live_ranges.try_emplace(name, TraceV2LiveRange{*lines.begin(),
                                                                                *lines.rbegin()});
      if (!fresh) {
        it->second.start = std::min(it->second.start, *lines.begin());
        it->second.end = std::max(it->second.end, *lines.rbegin());
      }
    }
  }
  symbols.definitions = as_lists(definitions);
  symbols.uses = as_lists(uses);
  // Each type entry is appended with its line and source, keyed by variable name.
  for (const auto& [name, info] : in.variable_types)
    symbols.type_states[name].push_back({info.line, info.type, info.source});
  return symbols;
}

} // namespace ostrel::trace
