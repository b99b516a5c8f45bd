#pragma once
// The "related_files" analyzer: project files that import the target file's module.

#include "analyzers/analyzer.h"

#include <string>
#include <vector>

namespace ostrel::analyzers {

/// The module names the target file may be imported by, sorted and distinct: its stem and,
/// when the file lies under the project root, its dotted path from the root ("app.x" for
/// app/x.py, "pkg" for pkg/__init__.py). A relative path is made absolute against the current
/// directory first, so "app/x.py" run from the root finds "app.x" as its absolute path does.
std::vector<std::string> module_candidates(std::string_view project_root,
                                           std::string_view file_path);

/// Files whose import statements name a candidate, in discovery order, without duplicates and
/// without the target itself. Never fails.
Result<json::Value> related_files(CallContext& ctx, const Target& target);

/// The project searches related_files makes, for the call's search plan.
std::vector<PlannedSearch> related_files_searches(const Target& target);

} // namespace ostrel::analyzers
