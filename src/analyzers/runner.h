#pragma once
// The context runner: the twenty analyzers on the shared work pool, one document.

#include "analyzers/analyzer.h"
#include "context/call_context.h"
#include "json/value.h"

namespace ostrel::analyzers {

/// Runs every analyzer of the table in parallel and returns the context document: one member
/// per analyzer, its result or null. Each failure writes one standard-error line
/// "Analyzer <name> failed: <error>". Never fails as a whole. Once the context's stop is
/// requested the analyzers not yet started are skipped, nothing more is reported, and the
/// result is null: the caller drops it.
json::Value gather_context(CallContext& ctx, const Target& target);

} // namespace ostrel::analyzers
