#pragma once
// The context runner: the twenty analyses on the shared work pool, one document.

#include "analyzers/analyzer.h"
#include "context/call_context.h"
#include "json/value.h"

#include <expected>
#include <string>

namespace ostrel::analysis {

/// Runs the twenty analyses in parallel and returns the context document: one member per
/// analysis, its result or null. Each failure writes one standard-error line
/// "Analyzer <name> failed: <error>". Never fails as a whole. Once the context's stop is
/// requested the analyzers not yet started are skipped, nothing more is reported, and the
/// result is null: the caller drops it.
json::Value gather_context(CallContext& ctx, const analyzers::Target& target);

/// The same document as compact JSON text (what json::write writes of gather_context's value),
/// written member by member so that the call never holds all of the document's values and its
/// text at once. A stopped call gives empty text. Fails only where json::write fails.
std::expected<std::string, std::string> write_context(CallContext& ctx,
                                                      const analyzers::Target& target);

} // namespace ostrel::analysis
