#pragma once
// The stages that follow the events and symbols: callers and their data flow, contracts,
// facts, findings and summary, in the order in which each reads what the earlier ones built.

#include "analyzers/analyzer.h"
#include "trace/v2/inputs.h"
#include "trace/v2/output.h"

namespace ostrel::trace {

/// Fills the caller side, contracts, facts, findings and summary of `out`, whose method,
/// events, symbols and diagnostics are already built.
void build_later_stages(CallContext& ctx, const analyzers::Target& target, const TraceInputs& in,
                        TraceV2Output& out);

} // namespace ostrel::trace
