#pragma once
// What the change rules read from a symbolic trace: sets of return types and values, control
// codes, call targets and side effects, the parameter shapes and the variable types. Sets and
// maps are ordered, so the evidence comes out the same for the same input.

#include "audits/impact/signature_summary.h"
#include "json/record.h"

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ostrel::audits::impact {

using TextSet = std::set<std::string>;

struct TraceSets {
  TextSet return_types;      // type (else value) of every exit, raise and yield
  TextSet return_values;     // value text of the same events
  size_t exit_count = 0;     // EXIT events
  TextSet control_codes;     // codes of FLOW, LOOP and RECOVERY events
  TextSet call_targets;      // called names of CALL events
  TextSet side_effect_calls; // call targets whose name suggests a side effect
  TextSet side_effects;      // "type: name" of the trace's side effects
  std::map<std::string, TextSet> param_shapes;
  std::map<std::string, std::string> variable_types;
};

/// The sets of one trace document; members missing or of another kind contribute nothing.
TraceSets extract_trace_sets(const json::Value& trace);

/// The report's evidence of one version.
struct TraceFacts {
  SignatureSummary params;
  std::vector<std::string> return_types;
  std::vector<std::string> return_values;
  std::map<std::string, std::vector<std::string>> param_shapes;
  std::map<std::string, std::string> variable_types;
  std::vector<std::string> side_effects;
  std::vector<std::string> control_flow;
};

TraceFacts trace_facts(const SignatureSummary& summary, const TraceSets& sets);

} // namespace ostrel::audits::impact

template <> struct ostrel::json::RecordTraits<ostrel::audits::impact::TraceFacts> {
  using R = ostrel::audits::impact::TraceFacts;
  static constexpr std::string_view name = "TraceFacts";
  static constexpr auto fields = std::make_tuple(
      field("params", &R::params), field("return_types", &R::return_types),
      field("return_values", &R::return_values), field("param_shapes", &R::param_shapes),
      field("variable_types", &R::variable_types), field("side_effects", &R::side_effects),
      field("control_flow", &R::control_flow));
};
