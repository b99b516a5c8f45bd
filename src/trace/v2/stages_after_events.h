#pragma once
// The stages that follow the events and symbols: callers and their data flow, contracts,
// facts, findings and summary, in the order in which each reads what the earlier ones built.

#include "analyzers/analyzer.h"
#include "trace/v2/analysis_inputs.h"
#include "trace/v2/caller_invocations.h"
#include "trace/v2/output.h"

namespace ostrel::trace {

/// Fills the caller side, contracts, facts, findings and summary of `out`, whose method,
/// events, symbols and diagnostics are already built. `invocations`: the target's calls read
/// from its calling files (collect_caller_invocations on the call sites of `in`).
void build_later_stages(CallContext& ctx, const analyzers::Target& target, const TraceInputs& in,
                        const std::vector<TargetInvocation>& invocations, TraceV2Output& out);

} // namespace ostrel::trace
