#pragma once
// The committed text of a file: `git show HEAD:<path>` run in the project root.

#include "audits/impact/child_process.h"
#include "common/error.h"

#include <string>

namespace ostrel::audits::impact {

/// The file's text in the last commit, read as source files are (common/source_text.h); bytes
/// that cannot be read so are taken with invalid UTF-8 replaced. Fails with "Failed to execute git show" when git cannot
/// be started, "git show failed: " + git's trimmed standard error when it exits with a failure,
/// or with the check's own error when `interrupted` fails while git runs.
Result<std::string> fetch_baseline_source(const std::string& project_root,
                                          const std::string& relative_path,
                                          const InterruptCheck& interrupted);

} // namespace ostrel::audits::impact
