#pragma once
// The contract side of the trace: the parameter contract, early guard clauses, values that may
// be None where they are dereferenced, whether high-severity claims are backed, and the
// shapes the method expects of values returned by its callees.

#include "analyzers/control_flow.h"
#include "analyzers/param_shapes.h"
#include "analyzers/return_values.h"
#include "analyzers/variable_flow.h"
#include "analyzers/variable_types.h"
#include "trace/v2/output.h"

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::trace {

using VariableFlow = std::map<std::string, std::vector<analyzers::VariableFlowEdge>>;
using VariableTypes = std::map<std::string, analyzers::VariableTypeInfo>;

TraceV2ParameterContract build_parameter_contract(std::vector<analyzers::ParamSpec> params);

/// Each `if` whose block holds a return or raise, sorted, without repeats.
std::vector<TraceV2GuardClause>
build_guard_clauses(const std::vector<analyzers::ControlFlowEntry>& control_flow,
                    const std::vector<analyzers::ReturnValueInfo>& return_values);

/// Variables whose type may be None, at each line of the method that dereferences them
/// (`v.` or `v[`); `method_lines` starts at line `first_line`.
std::vector<TraceV2NilabilityRisk>
build_nilability(const VariableTypes& variable_types,
                 const std::vector<analyzers::ReturnValueInfo>& return_values,
                 std::span<const std::string_view> method_lines, uint64_t first_line);

struct ClaimabilityInputs {
  const std::vector<TraceV2Caller>& callers;
  const std::vector<std::string>& errors;
  bool text_fallback_used = false;
  bool ambiguous_mapping = false;
  const TraceV2PropagationFacts& propagation;
};

TraceV2Claimability build_claimability(const ClaimabilityInputs& in);

/// "return_shape" contracts of the variables read with `.get(...)` whose value comes from a
/// call, sorted by line then callee.
std::vector<TraceV2ExternalContract>
build_external_contracts(const VariableFlow& variable_flow, const VariableTypes& variable_types,
                         std::span<const std::string_view> method_lines, uint64_t first_line);

/// Lines (lower-cased) hold `name` followed by one of `suffixes`, the name not continuing an
/// identifier on its left ("max." is no use of "x").
bool has_access(std::string_view lowered_line, std::string_view lowered_name,
                std::string_view suffix);

} // namespace ostrel::trace
