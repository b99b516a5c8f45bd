#pragma once
// trace_v2, the twentieth analysis of a context run: one structured account of the target
// method (its events, symbols, callers and their data flow, contracts, facts, findings and a
// summary), built in stages (one file each in this folder) from the other nineteen analyses.
// The symbolic trace (trace/symbolic_trace.h) is the other, older account: a single timeline
// from eight analyses, served on its own by get_symbolic_trace and not part of the context.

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
