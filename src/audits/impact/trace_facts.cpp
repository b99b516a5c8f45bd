/*
 * Turns one trace document into ordered sets and then into the report's evidence.
 * extract_trace_sets walks the timeline events, the side-effect list, the parameter shapes and the
 * variable types, keeping each distinct text once. trace_facts copies those sets into sorted lists
 * beside the signature summary. Call targets, side-effect calls and the exit count are gathered in
 * the sets but not carried into the facts.
 */
#include "audits/impact/trace_facts.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace ostrel::audits::impact {
namespace {

using json::Value;

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  // The conversion goes through unsigned char, so no negative char value ever reaches
  // std::tolower.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool suggests_side_effect(std::string_view target) {
  static constexpr std::array<std::string_view, 18> kWords = {
      "open",   "write",   "save",   "delete", "remove",  "unlink", "flush", "commit", "rollback",
      "insert", "update", "execute", "send",  "publish", "push",   "post",  "put",    "patch"};
  // This is a substring match on the lowered name, so "db.commit" and "SaveAll" match, and so does
  // any name that only contains a word, such as "compute" containing "put".
  const std::string lowered = lower_ascii(target);
  return std::any_of(kWords.begin(), kWords.end(),
                     [&](std::string_view w) { return lowered.find(w) != std::string::npos; });
}

void add_timeline(const Value& event, TraceSets& sets) {
  // An event without an action string matches none of the branches below and adds nothing.
  const auto action = json::text_member(event, "action").value_or("");
  static const Value kEmpty = Value::object();
  const Value* insides = json::member(event, "insides");
  // Missing insides are read as an empty object, so the lookups below simply find nothing.
  if (insides == nullptr) insides = &kEmpty;
  if (action == "EXIT" || action == "RAISE" || action == "YIELD") {
    const auto type = json::text_member(*insides, "type");
    const auto value = json::text_member(*insides, "return_value");
    // Each exit, raise or yield contributes its type text, or its value text when it has no type;
    // the value also goes into return_values, and only EXIT raises exit_count.
    if (type) sets.return_types.emplace(*type);
    else if (value) sets.return_types.emplace(*value);
    if (value) sets.return_values.emplace(*value);
    if (action == "EXIT") ++sets.exit_count;
  } else if (action == "FLOW" || action == "LOOP" || action == "RECOVERY") {
    // Control events carry their code on the event itself, not inside insides.
    if (auto code = json::text_member(event, "code")) sets.control_codes.emplace(*code);
  } else if (action == "CALL") {
    if (auto target = json::text_member(*insides, "target")) {
      sets.call_targets.emplace(*target);
      if (suggests_side_effect(*target)) sets.side_effect_calls.emplace(*target);
    }
  }
}

// Iterating a std::set yields its texts in sorted order, which keeps the lists stable for the same
// input.
std::vector<std::string> as_list(const TextSet& set) { return {set.begin(), set.end()}; }

} // namespace

TraceSets extract_trace_sets(const Value& trace) {
  TraceSets sets;
  if (const auto* timeline = json::array_member(trace, "timeline"))
    for (const Value& event : *timeline) add_timeline(event, sets);
  if (const auto* effects = json::array_member(trace, "side_effects")) {
    for (const Value& effect : *effects) {
      const auto type = json::text_member(effect, "type");
      const auto name = json::text_member(effect, "name");
      // An effect missing its type or its name is skipped; a complete one such as {type: "file",
      // name: "out.txt"} becomes "file: out.txt".
      if (type && name) sets.side_effects.emplace(std::string(*type) + ": " + std::string(*name));
    }
  }
  if (const Value* shapes = json::member(trace, "param_shapes"); shapes && shapes->is_object()) {
    for (const auto& [param, accesses] : shapes->items()) {
      // The entry is created before the kind check, so a parameter whose accesses are not a list
      // still appears, with an empty set; non-string accesses are dropped.
      TextSet& set = sets.param_shapes[param];
      if (!accesses.is_array()) continue;
      for (const Value& access : accesses)
        if (access.is_string()) set.emplace(access.get<std::string>());
    }
  }
  if (const Value* types = json::member(trace, "variable_types"); types && types->is_object()) {
    for (const auto& [variable, info] : types->items())
      if (auto type = json::text_member(info, "type")) sets.variable_types[variable] = *type;
  }
  return sets;
}

TraceFacts trace_facts(const SignatureSummary& summary, const TraceSets& sets) {
  TraceFacts facts;
  // The summary is copied whole, so the facts carry the signature beside the trace evidence.
  facts.params = summary;
  facts.return_types = as_list(sets.return_types);
  facts.return_values = as_list(sets.return_values);
  for (const auto& [param, accesses] : sets.param_shapes)
    facts.param_shapes[param] = as_list(accesses);
  facts.variable_types = sets.variable_types;
  facts.side_effects = as_list(sets.side_effects);
  facts.control_flow = as_list(sets.control_codes);
  return facts;
}

} // namespace ostrel::audits::impact
