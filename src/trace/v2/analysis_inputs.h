#pragma once
// The other analyses the trace consumes, run once per call through the shared memo and read
// back as their records. A failed analysis leaves its prefixed error text and its default.

#include "analyzers/analyzer.h"
#include "analyzers/call_sites.h"
#include "analyzers/called_functions.h"
#include "analyzers/control_flow.h"
#include "analyzers/param_shapes.h"
#include "analyzers/return_values.h"
#include "analyzers/side_effects.h"
#include "analyzers/variable_flow.h"
#include "analyzers/variable_types.h"

#include <map>
#include <string>
#include <vector>

namespace ostrel::trace {

struct TraceInputs {
  std::vector<analyzers::ControlFlowEntry> control_flow;
  /// Variable name to its edges (in name order, as the result object lists them).
  std::map<std::string, std::vector<analyzers::VariableFlowEdge>> variable_flow;
  std::vector<analyzers::CalledFunctionCall> called_functions;
  std::vector<analyzers::ReturnValueInfo> return_values;
  std::map<std::string, analyzers::VariableTypeInfo> variable_types;
  std::vector<analyzers::CallSite> call_sites; // for the callers (the invocations read it early)
  std::vector<analyzers::SideEffectInfo> side_effects;
  std::vector<analyzers::ParamSpec> params;
  std::vector<std::string> errors; // "control_flow: <error>", ... in the order of the runs
};

/// The call sites of a call_sites result (anything but an array gives none).
std::vector<analyzers::CallSite> read_call_sites(const json::Value& result);

/// Takes the analyses' results in the trace's order. A result that cannot be read as its
/// records counts as empty; a missing member of a record reads as empty text, line 0 or an
/// empty list, so that no record is dropped.
TraceInputs gather_inputs(CallContext& ctx, const analyzers::Target& target);

} // namespace ostrel::trace
