#pragma once
// Source text around the target for the reader of the trace: the functions it calls, and the
// functions that call its callers (two levels up).

#include "analyzers/called_functions.h"
#include "context/call_context.h"
#include "trace/v2/output.h"

#include <string>
#include <vector>

namespace ostrel::trace {

/// At most this many records of each kind, so that a method with many callees or a caller
/// called all over the project keeps its document small.
inline constexpr size_t kMaxCalleeSources = 20;
inline constexpr size_t kMaxCallerDepth2Sources = 20;

/// One record per distinct definition of a called function (file and line), with the lines
/// the method calls it at; sorted by start line, name and file.
std::vector<TraceV2CalleeSource>
build_callee_sources(CallContext& ctx,
                     const std::vector<analyzers::CalledFunctionCall>& called_functions);

/// For each caller chain whose caller lies in a named function, the functions of the project
/// that call that function, with their source; sorted by caller name, file and call line.
std::vector<TraceV2CallerDepth2Source>
build_caller_depth2_sources(CallContext& ctx, const std::vector<TraceV2CallerChain>& chains);

} // namespace ostrel::trace
