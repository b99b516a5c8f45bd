#pragma once
// The "existing_tests" analyzer: test files that already mention the target method.

#include "analyzers/analyzer.h"

namespace ostrel::analyzers {

/// The distinct Python files, in search order, under the first of tests/, test/ and spec/ that
/// is a directory of the project root, whose lines match the method name used as a regular
/// expression (so `save` also finds `save_all`). Empty when there is no such directory or the
/// search fails; never fails.
Result<json::Value> existing_tests(CallContext& ctx, const Target& target);

/// The project searches existing_tests makes, for the call's search plan.
std::vector<PlannedSearch> existing_tests_searches(const Target& target);

} // namespace ostrel::analyzers
