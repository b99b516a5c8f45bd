#pragma once
// The symbolic trace: one time-ordered timeline of what a method does (branches, loops,
// assignments, calls, side effects, exits), built from eight analyses of the same target, with
// four of their results passed through. A failed analysis costs only its own contribution.
// Served on its own by get_symbolic_trace; the context's structured account is trace_v2
// (trace/v2/run.h).

#include "analyzers/analyzer.h"
#include "analyzers/param_shapes.h"
#include "json/record.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ostrel::trace {

/// One step of the timeline, tagged with the analysis that found it.
struct TimelineEvent {
  int64_t line = 0;   // 0 when the record has no integer line
  std::string code;   // a short rendering of the step
  std::string action; // FLOW, LOOP, RECOVERY, ASSIGNMENT, CALL, SIDE_EFFECT, YIELD, RAISE, EXIT
  std::string source; // the analysis: control_flow, variable_flow, return_values, ...
  json::Value insides = json::Value::object(); // details, always with the five block keys
};

struct SymbolicTrace {
  std::string trace_id;
  std::string method;
  std::vector<TimelineEvent> timeline;
  json::Value possible_callers;
  json::Value param_shapes;
  json::Value variable_types;
  json::Value side_effects;
  std::vector<analyzers::ParamSpec> params;
  json::Value return_annotation;
  std::map<std::string, std::string> errors; // failed analysis name to its message
};

} // namespace ostrel::trace

template <> struct ostrel::json::RecordTraits<ostrel::trace::TimelineEvent> {
  using R = ostrel::trace::TimelineEvent;
  static constexpr std::string_view name = "TimelineEvent";
  static constexpr auto fields =
      std::make_tuple(field("line", &R::line), field("code", &R::code),
                      field("action", &R::action), field("source", &R::source),
                      field("insides", &R::insides));
};

template <> struct ostrel::json::RecordTraits<ostrel::trace::SymbolicTrace> {
  using R = ostrel::trace::SymbolicTrace;
  static constexpr std::string_view name = "SymbolicTrace";
  static constexpr auto fields = std::make_tuple(
      field("trace_id", &R::trace_id), field("method", &R::method),
      field("timeline", &R::timeline), field("possible_callers", &R::possible_callers),
      field("param_shapes", &R::param_shapes), field("variable_types", &R::variable_types),
      field("side_effects", &R::side_effects), field("params", &R::params),
      field("return_annotation", &R::return_annotation), field("errors", &R::errors));
};

namespace ostrel::trace {

/// The results of the analyses the timeline is built from; a failed analysis holds its default.
struct TimelineInputs {
  json::Value control_flow = json::Value::array();
  json::Value variable_flow = json::Value::object();
  json::Value return_values = json::Value::array();
  json::Value called_functions = json::Value::array();
  json::Value side_effects = json::Value::array();
};

/// The timeline events of the five sources, in source order, then sorted by line, the rank of
/// the action and the source name (stable).
std::vector<TimelineEvent> build_timeline(const TimelineInputs& inputs);

/// The trace of the target. Never fails: each failed analysis becomes an entry of `errors`.
/// The analyses go through the call's memo, so the target is read and parsed once, and a
/// later consumer of the same analysis (the impact audit's call sites) reuses its result.
SymbolicTrace symbolic_trace(CallContext& ctx, const analyzers::Target& target);

} // namespace ostrel::trace
