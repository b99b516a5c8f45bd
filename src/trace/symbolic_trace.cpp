// The symbolic trace: eight analyses of one target, in a fixed order, folded into one record.

#include "trace/symbolic_trace.h"

#include "analyzers/infer_value_type.h"
#include "analyzers/return_values.h"

#include <exception>
#include <new>

namespace ostrel::trace {
namespace {

using analyzers::AnalysisId;
using json::Value;

/// Runs the analyses and keeps, for each, its result or (on failure) its default and its
/// error text.
class Runner {
public:
  Runner(CallContext& ctx, const analyzers::Target& target, SymbolicTrace& trace)
      : ctx_(ctx), target_(target), trace_(trace) {}

  /// The memoised analyzer's result.
  Value memoised(AnalysisId id, Value fallback) {
    return absorb(id, analyzers::analyzer_result(ctx_, id, target_), std::move(fallback));
  }

  /// return_values typed with the inferred variable types: not the context document's
  /// analyzer (that one has no known types), so it is not shared through the memo.
  Value typed_return_values(const analyzers::TypeMap& known) {
    Result<Value> result = [&]() -> Result<Value> {
      try {
        return analyzers::return_values(ctx_, target_, known);
      } catch (const std::bad_alloc&) {
        return fail_runtime("out of memory");
      } catch (const std::exception& e) {
        return fail_runtime(e.what());
      }
    }();
    return absorb(AnalysisId::return_values, result, Value::array());
  }

private:
  Value absorb(AnalysisId id, const Result<Value>& result, Value fallback) {
    if (result) return *result;
    trace_.errors[std::string(analyzers::analysis_name(id))] = result.error().message;
    return fallback;
  }

  CallContext& ctx_;
  const analyzers::Target& target_;
  SymbolicTrace& trace_;
};

/// Variable name to its inferred type, from the variable_types result.
analyzers::TypeMap type_map(const Value& variable_types) {
  analyzers::TypeMap known;
  if (!variable_types.is_object()) return known;
  for (const auto& [name, info] : variable_types.items())
    if (auto type = json::text_member(info, "type")) known[name] = std::string(*type);
  return known;
}

std::vector<analyzers::ParamSpec> read_params(const Value& param_shapes) {
  const Value* params = json::member(param_shapes, "params");
  if (params == nullptr) return {};
  auto read = json::read_value<std::vector<analyzers::ParamSpec>>(*params);
  return read ? std::move(*read) : std::vector<analyzers::ParamSpec>{};
}

} // namespace

SymbolicTrace symbolic_trace(CallContext& ctx, const analyzers::Target& target) {
  SymbolicTrace trace;
  trace.trace_id = "trace_" + target.method_name;
  trace.method = target.method_name;

  Runner run(ctx, target, trace);
  TimelineInputs inputs;
  inputs.control_flow = run.memoised(AnalysisId::control_flow, Value::array());
  inputs.variable_flow = run.memoised(AnalysisId::variable_flow, Value::object());
  trace.variable_types = run.memoised(AnalysisId::variable_types, Value::object());
  inputs.return_values = run.typed_return_values(type_map(trace.variable_types));
  inputs.called_functions = run.memoised(AnalysisId::called_functions, Value::array());
  trace.possible_callers = run.memoised(AnalysisId::call_sites, Value::array());
  const Value param_shapes = run.memoised(AnalysisId::param_shapes, Value::object());
  inputs.side_effects = run.memoised(AnalysisId::side_effects, Value::array());

  trace.timeline = build_timeline(inputs);
  const Value* shapes = json::member(param_shapes, "shapes");
  trace.param_shapes = shapes != nullptr ? *shapes : param_shapes;
  trace.params = read_params(param_shapes);
  const Value* returns = json::member(param_shapes, "return_annotation");
  trace.return_annotation = returns != nullptr ? *returns : Value(nullptr);
  trace.side_effects = std::move(inputs.side_effects);
  return trace;
}

} // namespace ostrel::trace
