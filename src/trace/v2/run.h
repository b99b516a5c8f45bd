#pragma once
// The trace_v2 analyzer: one structured account of the target method.

#include "analyzers/analyzer.h"
#include "trace/v2/output.h"

namespace ostrel::trace {

/// Builds the document from the other analyses of the same call (each run once per call). The
/// trace never fails as a whole: a failed analysis is recorded in diagnostics.errors and its
/// default stands in.
TraceV2Output build_trace_v2(CallContext& ctx, const analyzers::Target& target);

/// The analyzer of slot 20: the document as a JSON value.
Result<json::Value> trace_v2(CallContext& ctx, const analyzers::Target& target);

/// The target file's path made canonical (absolute, symbolic links resolved); a path that does
/// not exist is made absolute with its existing part resolved.
std::string canonical_file(const std::string& path);

} // namespace ostrel::trace
