#include "audits/impact/baseline_source.h"

#include "ast/lines.h"
#include "common/project_root.h"
#include "common/source_text.h"

#include <array>

namespace ostrel::audits::impact {

Result<std::string> fetch_baseline_source(const std::string& project_root,
                                          const std::string& relative_path,
                                          const InterruptCheck& interrupted) {
  const std::array<std::string, 3> argv = {"git", "show", "HEAD:" + relative_path};
  auto output = run_child(argv, project_root, interrupted);
  if (!output) {
    if (output.error().failure == ChildFailure::interrupted) return fail(output.error().error);
    return fail_runtime("Failed to execute git show");
  }
  if (!output->succeeded)
    return fail_runtime("git show failed: " + std::string(ast::trim(utf8_lossy(output->err))));
  // Read as the working tree's file is: a byte-order mark dropped, a declared encoding decoded.
  // What the interpreter could not read stays the lossy text it always was.
  auto text = source_text(output->out);
  if (text) return std::move(*text);
  if (text.error().kind == ErrorKind::python) return fail(text.error());
  return utf8_lossy(output->out);
}

} // namespace ostrel::audits::impact
