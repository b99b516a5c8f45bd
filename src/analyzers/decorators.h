#pragma once
// The "decorators" analyzer: the decorators of the target method as written.

#include "analyzers/analyzer.h"

namespace ostrel::analyzers {

/// "@" + the source text of each decorator, in declaration order. The method is searched through
/// "body", "orelse", "handlers" and "finalbody", so one defined under `if`/`try` is found. Fails
/// with "Method <name> not found" when the class or the method is missing.
Result<json::Value> decorators(CallContext& ctx, const Target& target);

} // namespace ostrel::analyzers
