#pragma once
// The "docstrings" analyzer: the docstrings of the target method, its class and its module.

#include "analyzers/analyzer.h"

namespace ostrel::analyzers {

/// {"class", "method", "module"}: each docstring unchanged (no indentation cleanup), or null
/// when the node or its docstring is missing. A missing method is not a failure; only read and
/// parse errors are.
Result<json::Value> docstrings(CallContext& ctx, const Target& target);

} // namespace ostrel::analyzers
