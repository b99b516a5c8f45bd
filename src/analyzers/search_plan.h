#pragma once
// The project searches of one context run, named up front: the runner hands them to the call
// so that a single pass over the project answers them all, instead of one pass per analyzer.

#include "analyzers/analyzer.h"
#include "context/call_context.h"

#include <vector>

namespace ostrel::analyzers {

/// Every search the text-based analyzers (and those looking up definitions) will make for the
/// target. Those that depend on the target's tree need it parsed (through the call's memo); a
/// target that cannot be parsed only drops them from the plan, and they search on their own.
std::vector<PlannedSearch> context_searches(CallContext& ctx, const Target& target);

/// Gives the call the context run's searches, unless it has a plan already.
void plan_context_searches(CallContext& ctx, const Target& target);

} // namespace ostrel::analyzers
