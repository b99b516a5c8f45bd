/*
 * Condenses the method's control flow, variable flow and calls into three kinds of facts by text
 * matching: loops with off-by-one or non-progress risks, concurrency signals, and, for each
 * parameter, whether it reaches the calls the method makes. The loop and concurrency builders are
 * independent of each other. The propagation builder also takes the parameter contract and the
 * caller argument flows, and uses the control-flow entries only to name the block around each
 * breakpoint. The concurrency lists are sorted and deduplicated before they are returned.
 */
#include "trace/v2/method_facts.h"

#include "analyzers/word_match.h"
#include "ast/lines.h"
#include "trace/v2/events.h"
#include "trace/v2/text_scan.h"

#include <algorithm>
#include <array>
#include <set>
#include <tuple>

namespace ostrel::trace {

using analyzers::contains_any;
using analyzers::lower_ascii;

namespace {

bool has_boundary_operator(std::string_view condition, bool spaced_counts) {
  // Matching is by substring: "i <= n" counts, "i + 1 < n" counts only when spaced forms are
  // allowed, and "i < n" does not; the caller passes a lowercased condition.
  static constexpr std::array<std::string_view, 3> kOperators = {"<=", ">=", "+1"};
  return contains_any(condition, kOperators) ||
         (spaced_counts && condition.find("+ 1") != condition.npos);
}

/// A name updated between two lines: an edge of its own, or an edge into it.
bool updated_within(const VariableFlow& flow, const std::string& name, uint64_t from,
                    uint64_t to) {
  // The range is inclusive at both ends, so an update on the loop's first or last line counts.
  auto inside = [&](const analyzers::VariableFlowEdge& e) {
    return e.line >= from && e.line <= to;
  };
  // Edges are keyed by the name they start from, so this finds any edge of the name itself inside
  // the range.
  if (const auto it = flow.find(name); it != flow.end())
    if (std::any_of(it->second.begin(), it->second.end(), inside)) return true;
  // Then any edge of another name that becomes this one, e.g. an edge x -> i on a line inside the
  // loop counts as an update of i.
  for (const auto& [source, edges] : flow)
    for (const auto& e : edges)
      if (e.becomes == name && inside(e)) return true;
  return false;
}

template <class T> void sort_unique(std::vector<T>& items) {
  // Sorting is ascending by value, so text lists end up in lexicographic order rather than line
  // order.
  std::sort(items.begin(), items.end());
  items.erase(std::unique(items.begin(), items.end()), items.end());
}

} // namespace

TraceV2LoopAnalysis
build_loop_analysis(const std::vector<analyzers::ControlFlowEntry>& control_flow,
                    const VariableFlow& variable_flow) {
  TraceV2LoopAnalysis analysis;
  for (const auto& entry : control_flow) {
    // The type match is exact and case-sensitive; any other entry, such as if or call, is skipped.
    if (entry.type != "for" && entry.type != "while" && entry.type != "asyncfor") continue;
    TraceV2LoopFact fact{entry.line, entry.type, entry.condition, false, false, {}};
    const std::string condition = lower_ascii(entry.condition);
    // Only while loops with a condition are checked for progress; for and asyncfor loops never get
    // non_progress_risk.
    if (entry.type == "while" && !condition.empty()) {
      // Identifiers are taken from the condition as written, not from its lowercased copy.
      const auto names = identifiers(entry.condition);
      const bool progress = std::any_of(names.begin(), names.end(), [&](const auto& name) {
        return updated_within(variable_flow, name, entry.start_line, entry.end_line);
      });
      // With no name of the condition updated between the loop's start and end line, e.g. "while
      // ready" with ready never assigned inside, the loop is flagged.
      if (!progress) {
        fact.non_progress_risk = true;
        fact.evidence.push_back("while_condition_no_progress_update_detected");
      }
    }
    // Checked for every loop kind, on the lowercased condition.
    fact.potential_off_by_one = has_boundary_operator(condition, /*spaced_counts=*/true);
    if (fact.potential_off_by_one) fact.evidence.push_back("boundary_operator_detected");
    analysis.loops.push_back(std::move(fact));
  }
  return analysis;
}

TraceV2ConcurrencyFacts
build_concurrency_facts(const std::vector<analyzers::CalledFunctionCall>& called_functions,
                        const VariableFlow& variable_flow) {
  static constexpr std::array<std::string_view, 5> kAsync = {
      "await ", "asyncio", "thread", "multiprocessing", "concurrent.futures"};
  static constexpr std::array<std::string_view, 5> kLock = {"lock", "semaphore", "mutex",
                                                            "acquire", "release"};
  TraceV2ConcurrencyFacts facts;
  for (const auto& call : called_functions) {
    // Name and call text are joined by a space and lowercased, so "Thread" in either matches, and
    // "await " matches only with its trailing space; one call can add both an async and a lock
    // signal.
    const std::string text = lower_ascii(call.name + " " + call.call_text);
    if (contains_any(text, kAsync)) {
      facts.async_calls.push_back(call.line);
      facts.signals.push_back("async_or_thread_call@" + std::to_string(call.line));
    }
    if (contains_any(text, kLock)) {
      facts.lock_calls.push_back(call.line);
      facts.signals.push_back("lock_related_call@" + std::to_string(call.line));
    }
  }
  for (const auto& [name, edges] : variable_flow) {
    // Candidates are found only among the names that flow edges start from, by prefix.
    if (name.starts_with("self.") || name.starts_with("cls.") || name.starts_with("global_"))
      facts.shared_state_candidates.push_back(name);
  }
  // Signals sort as text, so "async_or_thread_call@12" precedes "lock_related_call@3"; two
  // matching calls on one line leave a single line entry.
  sort_unique(facts.signals);
  sort_unique(facts.async_calls);
  sort_unique(facts.lock_calls);
  sort_unique(facts.shared_state_candidates);
  facts.is_relevant = !facts.signals.empty() || !facts.shared_state_candidates.empty();
  return facts;
}

namespace {

bool is_boolean_flag(std::string_view name) {
  return name.starts_with("is_") || name.starts_with("has_") || name.starts_with("should_");
}

/// The call passes `name` on: one of its arguments is the name itself (also as `*name`,
/// `**name` or `key=name`).
bool forwards(const analyzers::CalledFunctionCall& call, std::string_view name) {
  return std::any_of(call.arg_bindings.begin(), call.arg_bindings.end(), [&](const auto& b) {
    auto expr = ast::trim(b.expr);
    while (expr.starts_with("*")) expr.remove_prefix(1);
    return expr == name;
  });
}

/// The innermost block around a line: the control-flow entry (not a call) with the smallest
/// span containing it; the method itself when there is none.
std::string block_of(const std::vector<analyzers::ControlFlowEntry>& control_flow, uint64_t line,
                     const TargetPlace& place) {
  const analyzers::ControlFlowEntry* best = nullptr;
  for (const auto& e : control_flow) {
    // Entries typed "call" in any case, and entries whose span does not include the line, are
    // skipped.
    if (lower_ascii(e.type) == "call" || e.start_line > line || e.end_line < line) continue;
    if (best == nullptr || e.end_line - e.start_line < best->end_line - best->start_line ||
        (e.end_line - e.start_line == best->end_line - best->start_line && e.depth > best->depth))
      best = &e;
  }
  // With no enclosing block, the method's own line range is reported as block 0 of kind function.
  if (best == nullptr) {
    return " [block_id=0, kind=function, range=" + std::to_string(place.def_line) + ".." +
           std::to_string(place.end_line) + "]";
  }
  return " [block_id=" + std::to_string(best->block_id.value_or(0)) + ", kind=" + best->type +
         ", range=" + std::to_string(best->start_line) + ".." + std::to_string(best->end_line) +
         "]";
}

} // namespace

TraceV2PropagationFacts
build_propagation_facts(const TraceV2ParameterContract& contract,
                        const std::vector<TraceV2ArgFlow>& arg_flows,
                        const std::vector<analyzers::CalledFunctionCall>& called_functions,
                        const std::vector<analyzers::ControlFlowEntry>& control_flow,
                        const TargetPlace& place) {
  std::vector<std::string> flags;
  // Collected first so that each flag parameter can be compared against all of its sibling flags.
  for (const auto& p : contract.params)
    if (is_boolean_flag(p.name)) flags.push_back(p.name);

  TraceV2PropagationFacts facts;
  for (const auto& param : contract.params) {
    TraceV2ParamPropagationFact fact;
    fact.param = param.name;
    fact.kind = is_boolean_flag(param.name) ? "boolean_flag" : "parameter";
    // Every fact starts with the signature evidence, so evidence is never empty.
    fact.evidence.push_back(
        {"target_signature", place.file, place.def_line, "param " + param.name});
    bool from_callers = false;
    // One caller_arg evidence per matching flow; any match marks the parameter as supplied by
    // callers.
    for (const auto& flow : arg_flows) {
      if (flow.param != param.name) continue;
      from_callers = true;
      fact.evidence.push_back({"caller_arg", flow.caller_file, flow.caller_line, flow.arg_expr});
    }
    bool passed_on = false;
    for (const auto& call : called_functions) {
      if (forwards(call, param.name)) {
        passed_on = true;
        fact.evidence.push_back({"callee_call", place.file, call.line, call_text(call)});
        // A call that forwards this parameter is not also checked for a missing flag.
        continue;
      }
      if (fact.kind != "boolean_flag") continue;
      // For a flag, a call that forwards another flag but not this one is a breakpoint: with is_a
      // and is_b, a call f(is_a) breaks is_b at f's line.
      const bool forwards_sibling = std::any_of(flags.begin(), flags.end(), [&](const auto& f) {
        return f != param.name && forwards(call, f);
      });
      if (!forwards_sibling) continue;
      fact.breakpoints.push_back(
          {"missing_forwarding", place.file, call.line, place.method, call.name, param.name,
           "branch forwards sibling flags but omits this flag" +
               block_of(control_flow, call.line, place)});
    }
    if (fact.breakpoints.size() > 1) {
      // Ordered by line, then callee, then details; the sort is stable, so entries equal on all
      // three keep the call order.
      std::stable_sort(fact.breakpoints.begin(), fact.breakpoints.end(),
                       [](const auto& a, const auto& b) {
                         return std::tie(a.line, a.to_method, a.details) <
                                std::tie(b.line, b.to_method, b.details);
                       });
    }
    if (passed_on) {
      // Forwarding in any call together with any breakpoint gives forwarded_partial.
      fact.status = fact.breakpoints.empty() ? "forwarded_consistent" : "forwarded_partial";
    } else {
      // Not forwarded is a claim: callers demonstrably pass the parameter and the method makes
      // calls it could have passed it to. Without both it stays unknown.
      fact.status = from_callers && !called_functions.empty() ? "not_forwarded" : "unknown";
    }
    facts.params_checked.push_back(std::move(fact));
  }
  return facts;
}

} // namespace ostrel::trace
