#pragma once
// The "type_hints" analyzer: the annotations of the target method's parameters and return.

#include "analyzers/analyzer.h"

namespace ostrel::analyzers {

/// Parameter name -> annotation text for the ordinary parameters (self included when
/// annotated; positional-only, keyword-only, *args and **kwargs left out), plus "_return".
/// Null when nothing is annotated or the class or method is missing.
Result<json::Value> type_hints(CallContext& ctx, const Target& target);

} // namespace ostrel::analyzers
