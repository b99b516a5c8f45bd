#pragma once
// The impact audit: the target method as last committed against its working copy, the changes
// between them, and what those changes do to the method's callers in the project.

#include "analyzers/analyzer.h"
#include "audits/impact/child_process.h"
#include "common/error.h"
#include "json/value.h"

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::audits::impact {

/// The path of `file_path` below `project_root`, both made absolute against `current_dir` and
/// normalised lexically, compared by whole components; nullopt when it is not below the root.
std::optional<std::string> path_below_root(std::string_view project_root,
                                           std::string_view file_path,
                                           std::string_view current_dir);

/// The report of the target (its project root is the project whose git history and call sites
/// are used) as a JSON value. Errors carry the failure text alone; a failed `interrupted` check
/// while git runs ends the audit with the check's own error. No file is left behind.
Result<json::Value> run_impact_audit(CallContext& ctx, const analyzers::Target& target,
                                     const InterruptCheck& interrupted);

} // namespace ostrel::audits::impact
