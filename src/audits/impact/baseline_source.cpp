#include "audits/impact/baseline_source.h"

#include "ast/lines.h"
#include "common/project_root.h"

#include <array>

namespace ostrel::audits::impact {

Result<std::string> fetch_baseline_source(const std::string& project_root,
                                          const std::string& relative_path,
                                          const InterruptCheck& interrupted) {
  const std::array<std::string, 3> argv = {"git", "show", "HEAD:" + utf8_lossy(relative_path)};
  auto output = run_child(argv, project_root, interrupted);
  if (!output) {
    if (output.error().failure == ChildFailure::interrupted) return fail(output.error().error);
    return fail_runtime("Failed to execute git show");
  }
  if (!output->succeeded)
    return fail_runtime("git show failed: " + std::string(ast::trim(utf8_lossy(output->err))));
  return utf8_lossy(output->out);
}

} // namespace ostrel::audits::impact
