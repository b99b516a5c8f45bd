#include "trace/v2/callers.h"

#include "analyzers/word_match.h"
#include "ast/lines.h"
#include "trace/v2/run.h"
#include "trace/v2/source_block.h"

#include <algorithm>
#include <tuple>

namespace ostrel::trace {
namespace {

using analyzers::lower_ascii;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != text.npos;
}

// Grades a site by its lower-cased line, so `method` must already be lower-case, as build_callers
// passes it. A line without the token is weak whatever else holds; only after that can a receiver
// match, or a class-and-file match, make it strong. For "save", `self.save(x)` is strong in any
// file, while `obj.save(x)` is strong only in the target's file (and only if it names the class
// when one is given), else medium.
TraceV2Caller classify(const analyzers::CallSite& site, const std::string& method,
                       const std::optional<std::string>& class_name, bool same_file) {
  TraceV2Caller caller{site.file, site.line, site.content, site.context,
                       site.context_start_line, {}, {}, {}};
  const std::string content = lower_ascii(site.content);
  const bool has_token = contains(content, method);
  const bool receiver_match =
      contains(content, "self." + method) || contains(content, "this." + method);
  const bool class_ok = !class_name || contains(content, lower_ascii(*class_name));
  if (!has_token && site.context && !ast::trim(*site.context).empty()) {
    caller.proof_kind = "context_only";
    caller.proof = "weak context-only caller hint without direct method token";
    caller.evidence_strength = "weak";
  } else if (!has_token) {
    caller.proof_kind = "weak_match";
    caller.proof = "weak caller match";
    caller.evidence_strength = "weak";
  } else if ((class_ok && same_file) || receiver_match) {
    caller.proof_kind = "receiver_context_match";
    caller.proof = "receiver + method match in class/module context";
    caller.evidence_strength = "strong";
  } else {
    caller.proof_kind = "call_site_search";
    caller.proof = "textual method call-site match";
    caller.evidence_strength = "medium";
  }
  return caller;
}

// Expects a line that is_definition_line accepted. It drops the "async def " or four-character
// "def " prefix and keeps the trimmed text before "(", so `    async def fetch(self):` gives
// "fetch".
std::string definition_name(std::string_view line) {
  auto t = ast::trim(line);
  t.remove_prefix(t.starts_with("async def ") ? 10 : 4);
  return std::string(ast::trim(t.substr(0, t.find('('))));
}

} // namespace

std::vector<TraceV2Caller> build_callers(const std::vector<analyzers::CallSite>& call_sites,
                                         const std::string& method_name,
                                         const std::optional<std::string>& class_name,
                                         const std::string& target_file) {
  std::vector<const analyzers::CallSite*> sorted;
  for (const auto& site : call_sites) sorted.push_back(&site);
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) {
    return std::tie(a->file, a->line, a->content) < std::tie(b->file, b->line, b->content);
  });
  // A constructor's callers write its class's name, not `__init__`.
  const auto constructed = analyzers::constructed_class(method_name, class_name);
  const std::string method = lower_ascii(constructed ? *constructed : method_name);
  std::vector<TraceV2Caller> callers;
  std::string last_file, last_canonical; // sites of one file come together
  for (const auto* site : sorted) {
    // Sorting put each file's sites together, so canonical_file runs once per file, not once per
    // site. The empty test makes the first site load its file even when its path equals the empty
    // last_file.
    if (callers.empty() || site->file != last_file) {
      last_file = site->file;
      last_canonical = canonical_file(site->file);
    }
    callers.push_back(classify(*site, method, class_name, last_canonical == target_file));
  }
  return callers;
}

std::string enclosing_function_name(const TraceV2Caller& caller, const std::string& method_name,
                                    const std::string& target_file) {
  std::string name = "caller_site";
  if (caller.context && caller.context_start_line) {
    const auto lines = ast::split_lines(*caller.context);
    // The call's own line within the context; the nearest definition at or above it encloses
    // the call (a definition further up, or one after the call, belongs to another function).
    const uint64_t first = *caller.context_start_line;
    size_t index = caller.line >= first ? caller.line - first : 0;
    if (index >= lines.size()) index = lines.empty() ? 0 : lines.size() - 1;
    // Counts k down from index to 0 inclusive without unsigned wrap-around. With an empty context,
    // k < lines.size() fails at once and the name stays "caller_site".
    for (size_t k = index + 1; k-- > 0 && k < lines.size();) {
      if (is_definition_line(lines[k])) {
        name = definition_name(lines[k]);
        break;
      }
    }
  }
  if (name.empty()) name = "caller_site";
  if (name == method_name && canonical_file(caller.file) == target_file) name = "caller_site";
  return name;
}

std::vector<TraceV2CallerChain> build_caller_chains(const std::vector<TraceV2Caller>& callers,
                                                    const std::string& method_name,
                                                    const std::string& target_file) {
  std::vector<TraceV2CallerChain> chains;
  for (const auto& caller : callers) {
    TraceV2CallerChain chain;
    chain.depth = 1;
    chain.evidence_strength = caller.evidence_strength.value_or("weak");
    chain.nodes.push_back(
        {caller.file, caller.line, enclosing_function_name(caller, method_name, target_file)});
    chain.nodes.push_back({target_file, 0, method_name});
    chains.push_back(std::move(chain));
  }
  auto node_key = [](const TraceV2CallerChainNode& n) {
    return std::tie(n.file, n.line, n.symbol);
  };
  auto nodes_less = [&](const auto& a, const auto& b) {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [&](const auto& x, const auto& y) { return node_key(x) < node_key(y); });
  };
  auto nodes_equal = [&](const auto& a, const auto& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](const auto& x, const auto& y) { return node_key(x) == node_key(y); });
  };
  std::stable_sort(chains.begin(), chains.end(), [&](const auto& a, const auto& b) {
    if (a.depth != b.depth) return a.depth < b.depth;
    if (nodes_less(a.nodes, b.nodes)) return true;
    if (nodes_less(b.nodes, a.nodes)) return false;
    return a.evidence_strength < b.evidence_strength;
  });
  // Chains are equal only when the caller's file, line and function name match, as for two sites
  // on one line with different content. Sorting puts them side by side, ordered by strength
  // string, and unique keeps the first of them: "medium" before "strong" before "weak".
  chains.erase(std::unique(chains.begin(), chains.end(),
                           [&](const auto& a, const auto& b) {
                             return nodes_equal(a.nodes, b.nodes);
                           }),
               chains.end());
  return chains;
}

} // namespace ostrel::trace
