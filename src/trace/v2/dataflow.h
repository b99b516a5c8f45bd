#pragma once
// Data flow across the call boundary: which caller expression reaches which parameter, and
// which caller name receives the result. Read from the confirmed invocations, and from the
// caller's line of text where no invocation confirms the call.

#include "trace/v2/caller_invocations.h"
#include "trace/v2/output.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrel::trace {

struct CrossBoundaryFlows {
  TraceV2CrossBoundaryDataFlow flows;
  bool ambiguous_mapping = false;  // some argument matched no parameter
  bool text_fallback_used = false; // some flow was read from a caller's text
};

/// "positional_literal", "positional_var", "keyword_literal" or "keyword_var".
std::string arg_kind(bool keyword, std::string_view expr);

/// True when positional arguments written through an attribute (`obj.m(x)`) start at position
/// 1: the target's first parameter is `self` or `cls`, which the parameter list leaves out
/// while keeping its position.
bool skips_receiver_parameter(const std::vector<TraceV2Param>& params);

CrossBoundaryFlows build_cross_boundary_dataflow(const std::vector<TargetInvocation>& invocations,
                                                 const std::vector<TraceV2Caller>& callers,
                                                 const std::vector<TraceV2Param>& params,
                                                 const std::string& method_name,
                                                 const std::optional<std::string>& class_name =
                                                     std::nullopt);

} // namespace ostrel::trace
