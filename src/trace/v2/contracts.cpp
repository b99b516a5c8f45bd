/*
 * Derives contract facts for a traced method from analyzer output: parameters and arity, guard
 * clauses, dereferences of values that may be None, the return shapes expected of callees, and
 * whether high-severity claims are backed. The builders are independent of one another, and each
 * sorts its own output. The text scans read raw method lines, numbered from first_line. They share
 * has_access's rule that a match must not continue an identifier on its left.
 */
#include "trace/v2/contracts.h"

#include "analyzers/word_match.h"
#include "ast/lines.h"
#include "trace/v2/arg_text.h"

#include <algorithm>
#include <array>
#include <set>
#include <tuple>

namespace ostrel::trace {

using analyzers::lower_ascii;

// Params are re-sorted by position. arity_max counts every parameter and arity_min only the
// required ones, so two required and one optional give 2 to 3.
TraceV2ParameterContract build_parameter_contract(std::vector<analyzers::ParamSpec> params) {
  std::stable_sort(params.begin(), params.end(),
                   [](const auto& a, const auto& b) { return a.position < b.position; });
  TraceV2ParameterContract contract;
  contract.arity_max = params.size();
  for (const auto& p : params) {
    if (p.required) ++contract.arity_min;
    contract.params.push_back({p.name, p.required ? "required" : "optional", p.position});
  }
  return contract;
}

std::vector<TraceV2GuardClause>
build_guard_clauses(const std::vector<analyzers::ControlFlowEntry>& control_flow,
                    const std::vector<analyzers::ReturnValueInfo>& return_values) {
  std::vector<uint64_t> exits;
  for (const auto& r : return_values) {
    const auto type = lower_ascii(r.type);
    if (type == "return" || type == "raise") exits.push_back(r.line);
  }
  std::vector<TraceV2GuardClause> clauses;
  for (const auto& entry : control_flow) {
    if (lower_ascii(entry.type) != "if") continue;
    // An exit counts when it lies after the if's own line and no later than its end line. An if at
    // 10 ending at 12 with a return at 11 is a guard, but `if x: return` on one line puts its
    // return on the if's line and adds nothing.
    const bool exits_inside = std::any_of(exits.begin(), exits.end(), [&](uint64_t line) {
      return line > entry.line && line <= entry.end_line;
    });
    if (exits_inside) clauses.push_back({entry.line, entry.condition, "return_or_raise"});
  }
  auto key = [](const TraceV2GuardClause& c) { return std::tie(c.line, c.guard, c.action); };
  std::stable_sort(clauses.begin(), clauses.end(),
                   [&](const auto& a, const auto& b) { return key(a) < key(b); });
  // Repeats of one if are removed only after sorting has placed them next to each other.
  clauses.erase(std::unique(clauses.begin(), clauses.end(),
                            [&](const auto& a, const auto& b) { return key(a) == key(b); }),
                clauses.end());
  return clauses;
}

bool has_access(std::string_view line, std::string_view name, std::string_view suffix) {
  // An empty name would match at every offset, so it never counts as an access.
  if (name.empty()) return false;
  for (size_t at = line.find(name); at != line.npos; at = line.find(name, at + 1)) {
    // For name "x" in "max.y", the x at offset 2 follows "a" and is skipped.
    if (at > 0 && is_identifier_byte(line[at - 1])) continue;
    if (line.substr(at + name.size()).starts_with(suffix)) return true;
  }
  return false;
}

std::vector<TraceV2NilabilityRisk>
build_nilability(const VariableTypes& variable_types,
                 const std::vector<analyzers::ReturnValueInfo>& return_values,
                 std::span<const std::string_view> method_lines, uint64_t first_line) {
  static constexpr std::array<std::string_view, 3> kMaybeNone = {"none", "optional", "unknown"};
  std::vector<TraceV2NilabilityRisk> risks;
  for (const auto& [name, info] : variable_types) {
    // Only types whose lower-cased text mentions none, optional or unknown are checked, so
    // "Optional[str]" qualifies and "str" does not.
    if (!analyzers::contains_any(lower_ascii(info.type), kMaybeNone)) continue;
    const std::string v = lower_ascii(name);
    auto dereferences = [&](std::string_view text) {
      const auto lowered = lower_ascii(text);
      return has_access(lowered, v, ".") || has_access(lowered, v, "[");
    };
    // The set keeps one risk per variable and line, even when a method line and a return value
    // fall on the same line.
    std::set<uint64_t> uses;
    for (size_t i = 0; i < method_lines.size(); ++i)
      if (dereferences(method_lines[i])) uses.insert(first_line + i);
    for (const auto& r : return_values)
      if (dereferences(r.value_text)) uses.insert(r.line);
    for (uint64_t line : uses) risks.push_back({name, info.type, line, std::nullopt});
  }
  std::stable_sort(risks.begin(), risks.end(), [](const auto& a, const auto& b) {
    return std::tie(a.variable, a.type, a.line) < std::tie(b.variable, b.type, b.line);
  });
  return risks;
}

TraceV2Claimability build_claimability(const ClaimabilityInputs& in) {
  TraceV2Claimability out;
  auto& reasons = out.reasons;
  // all_of holds on an empty range, so the non-empty test keeps this reason apart from
  // "missing_caller_evidence". A caller with no strength set does not count as weak.
  if (!in.callers.empty() && std::all_of(in.callers.begin(), in.callers.end(), [](const auto& c) {
        return c.evidence_strength == std::optional<std::string>("weak");
      }))
    reasons.push_back("weak_caller_evidence_only");
  if (in.callers.empty()) reasons.push_back("missing_caller_evidence");
  if (!in.errors.empty()) reasons.push_back("missing_required_proof_links");
  if (in.text_fallback_used) reasons.push_back("text_fallback_used");
  const bool any_breakpoint =
      std::any_of(in.propagation.params_checked.begin(), in.propagation.params_checked.end(),
                  [](const auto& fact) { return !fact.breakpoints.empty(); });
  // A breakpoint on any checked parameter counts as propagation proof. An ambiguous mapping always
  // adds its own reason, and a text fallback without an ambiguous mapping still needs that proof.
  // High severity is allowed only when no reason was added.
  if (in.ambiguous_mapping) {
    reasons.push_back("ambiguous_arg_mapping");
    if (!any_breakpoint) reasons.push_back("missing_propagation_proof");
  } else if (in.text_fallback_used && !any_breakpoint) {
    reasons.push_back("missing_propagation_proof");
  }
  out.allow_high_severity = reasons.empty();
  return out;
}

namespace {

/// The callee of an assigned call: the assigned text without a leading "await ", up to its
/// first "(", trimmed; "unknown" when nothing is left.
std::string callee_of(std::string_view via) {
  auto t = ast::trim(via);
  // For example, `await client.fetch(url)` gives "client.fetch".
  if (t.starts_with("await ")) t.remove_prefix(6);
  t = ast::trim(t.substr(0, t.find('(')));
  return t.empty() ? "unknown" : std::string(t);
}

/// The key of a `.get(` access whose first argument is a quoted literal without a comma.
std::optional<std::string> literal_key(std::string_view line, size_t open) {
  const auto inner = parenthesised_text(line, open);
  if (!inner) return std::nullopt;
  const auto pieces = split_top_level(*inner);
  if (pieces.empty()) return std::nullopt;
  const auto first = pieces.front();
  // The first argument must be one literal between matching quotes: `data.get("id", 0)` gives id,
  // while `data.get(key)` and `data.get("a)` give nothing.
  if (first.size() < 2 || first.find(',') != first.npos) return std::nullopt;
  if ((first.front() != '"' && first.front() != '\'') || first.back() != first.front())
    return std::nullopt;
  return std::string(first.substr(1, first.size() - 2));
}

} // namespace

std::vector<TraceV2ExternalContract>
build_external_contracts(const VariableFlow& variable_flow, const VariableTypes& variable_types,
                         std::span<const std::string_view> method_lines, uint64_t first_line) {
  // The call that produced each name: its first assignment from a call, by line.
  std::map<std::string, const analyzers::VariableFlowEdge*> producer;
  for (const auto& [name, edges] : variable_flow) {
    for (const auto& edge : edges) {
      // Only edges whose assigned text holds a call and whose target is a plain name are
      // producers. Of several such assignments, the earliest line wins.
      if (edge.via.find('(') == edge.via.npos || !is_plain_identifier(edge.becomes)) continue;
      auto& slot = producer[edge.becomes];
      if (slot == nullptr || edge.line < slot->line) slot = &edge;
    }
  }
  std::vector<TraceV2ExternalContract> contracts;
  for (const auto& [name, edge] : producer) {
    const std::string getter = name + ".get";
    std::map<uint64_t, std::set<std::string>> keys_by_line;
    for (size_t i = 0; i < method_lines.size(); ++i) {
      const auto line = method_lines[i];
      for (size_t at = line.find(getter); at != line.npos; at = line.find(getter, at + 1)) {
        if (at > 0 && is_identifier_byte(line[at - 1])) continue;
        const size_t open = at + getter.size();
        if (open >= line.size() || line[open] != '(') continue;
        // The line is recorded even when its key is not a literal. So `resp.get(key)` alone still
        // yields a contract, with no keys at that line and the status not_proven.
        auto& keys = keys_by_line[first_line + i];
        if (auto key = literal_key(line, open)) keys.insert(std::move(*key));
      }
    }
    if (keys_by_line.empty()) continue;
    TraceV2ExternalContract contract;
    contract.callee = callee_of(edge->via);
    contract.line = edge->line;
    contract.contract_kind = "return_shape";
    std::set<std::string> required;
    for (const auto& [line, keys] : keys_by_line) {
      contract.observed_at_use.push_back({line, {keys.begin(), keys.end()}});
      required.insert(keys.begin(), keys.end());
    }
    contract.guarantees.required_keys.assign(required.begin(), required.end());
    if (const auto it = variable_types.find(name); it != variable_types.end()) {
      static constexpr std::array<std::string_view, 4> kShapes = {"dict", "mapping", "json",
                                                                  "object"};
      // expected_type is set only when the variable's inferred type mentions dict, mapping, json
      // or object.
      if (analyzers::contains_any(lower_ascii(it->second.type), kShapes))
        contract.guarantees.expected_type = it->second.type;
    }
    // Proven: a named producer and keys that the method reads from its result.
    contract.status =
        contract.callee != "unknown" && !required.empty() ? "proven" : "not_proven";
    contract.evidence = {"local_usage_pattern", "producer_flow_link"};
    contracts.push_back(std::move(contract));
  }
  // The map yields contracts in name order; they are re-sorted by producer line, then by callee.
  std::stable_sort(contracts.begin(), contracts.end(), [](const auto& a, const auto& b) {
    return std::tie(a.line, a.callee) < std::tie(b.line, b.callee);
  });
  return contracts;
}

} // namespace ostrel::trace
