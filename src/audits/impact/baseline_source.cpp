#include "audits/impact/baseline_source.h"

#include "ast/lines.h"
#include "common/project_root.h"

#include <array>

namespace ostrel::audits::impact {

Result<std::string> fetch_baseline_source(const std::string& project_root,
                                          const std::string& relative_path,
                                          const InterruptCheck& interrupted) {
  // "HEAD:./path" names the path relative to the working directory (the project root), which
  // may lie below the repository's top; "HEAD:path" would be taken from the top.
  const std::array<std::string, 3> argv = {"git", "show", "HEAD:./" + relative_path};
  auto output = run_child(argv, project_root, interrupted);
  if (!output) {
    if (output.error().failure == ChildFailure::interrupted) return fail(output.error().error);
    return fail_runtime("Failed to execute git show");
  }
  if (!output->succeeded)
    return fail_runtime("git show failed: " + std::string(ast::trim(utf8_lossy(output->err))));
  // The bytes as committed: they are read as source text the way the working copy is.
  return std::move(output->out);
}

} // namespace ostrel::audits::impact
