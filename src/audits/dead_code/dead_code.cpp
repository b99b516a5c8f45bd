/*
 * Runs the dead-code finders in a fixed order into one list of issues. analyze_dead_code first
 * gets the file's text and then its parsed tree through the call context, and wraps the findings
 * in a JSON document.
 */
#include "audits/dead_code/dead_code.h"

#include "audits/dead_code/find_unreachable.h"
#include "audits/dead_code/find_unused_parameters.h"
#include "audits/dead_code/find_unused_private_methods.h"
#include "audits/dead_code/walk_scopes.h"

namespace ostrel::audits {

DeadCodeIssues dead_code_issues(const json::Value& module) {
  DeadCodeIssues issues;
  find_unreachable(module, issues);
  // walk_scopes pushes and reports the nested scopes it opens, so the module scope is still at the
  // back afterwards and is reported last.
  ScopeStack stack(1); // the module scope; walk_scopes opens the others
  walk_scopes(module, stack, issues);
  report_scope(stack.back(), issues);
  find_unused_private_methods(module, issues);
  find_unused_parameters(module, issues);
  return issues;
}

Result<json::Value> analyze_dead_code(CallContext& ctx, const std::string& file_path) {
  if (file_path.find('\0') != std::string::npos) // the system would read the part before it
    return fail_runtime("Failed to read file: file name contained an unexpected NUL byte");
  const auto& text = ctx.file_text(file_path);
  // The text is fetched first, so a file that cannot be read is reported as a read failure, not a
  // parse failure.
  if (!text) return fail_runtime("Failed to read file: " + text.error().message);
  const auto& tree = ctx.file_tree(file_path);
  if (!tree) return fail_runtime("Failed to parse AST: " + tree.error().message);
  json::Value document = json::Value::object();
  // The status is set after the issues are in place, on the success path only.
  document["issues"] = json::to_value(dead_code_issues(**tree));
  document["status"] = "success";
  return document;
}

} // namespace ostrel::audits
