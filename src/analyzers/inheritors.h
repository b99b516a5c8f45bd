#pragma once
// The "inheritors" analyzer: project classes that derive from the target's class.

#include "analyzers/analyzer.h"

namespace ostrel::analyzers {

/// A location record {file, line, content} for every class statement of the project's Python
/// files that names the target class anywhere between its parentheses (so `UserProfile` counts
/// for `User`), in search order. Empty without a class name or when the search fails.
Result<json::Value> inheritors(CallContext& ctx, const Target& target);

/// The project searches inheritors makes, for the call's search plan.
std::vector<PlannedSearch> inheritors_searches(const Target& target);

} // namespace ostrel::analyzers
