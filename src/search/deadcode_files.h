#pragma once
// The file listing of the dead-code audit: the project's Python files outside the usual
// virtual-environment, cache, build, packaging and dependency folders, found with the project
// walker (walker.h).

#include "common/error.h"
#include "common/stop.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::search {

inline constexpr std::string_view kDefaultInclude = "*.py";

/// Applied in this order through path_glob_regex (glob_regex.h).
inline constexpr std::array<std::string_view, 16> kDefaultExcludes = {
    "**/venv/**",          "**/.venv/**",         "**/env/**",        "**/.tox/**",
    "**/.mypy_cache/**",   "**/.pytest_cache/**", "**/site-packages/**", "**/.git/**",
    "**/build/**",         "**/dist/**",          "**/coverage/**",   "**/__pycache__/**",
    "**/.eggs/**",         "**/*.egg-info/**",    "**/migrations/**", "**/node_modules/**"};

/// The walked regular files whose path (as text, invalid UTF-8 replaced) fits the include glob
/// and none of the exclude globs, in walk order. Fails with "Failed to list files: " + RE2's
/// message when a glob does not compile; a missing root gives an empty list. A requested stop
/// ends the walk with stopped_error().
Result<std::vector<std::string>> list_deadcode_files(std::string_view project_root,
                                                     const StopToken& stop = {});

} // namespace ostrel::search
