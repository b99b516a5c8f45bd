/*
 * Builds each kind of dead-code finding from a fixed type tag, a message and a snippet assembled
 * from the offending name or node type, and the line it is reported at.
 */
#include "audits/dead_code/issue.h"

#include "ast/node.h"

namespace ostrel::audits {

uint64_t node_line(const json::Value& node) {
  return json::uint_member(node, "lineno").value_or(0);
}

namespace {

// Concatenates up to three pieces with one allocation; c defaults to empty, so two-piece calls
// such as "unreachable: " plus a node type work unchanged.
std::string joined(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size());
  out.append(a).append(b).append(c);
  return out;
}

} // namespace

DeadCodeIssue unreachable_issue(const json::Value& statement) {
  return {"unreachable_code", "Code follows terminal statement (return, raise, etc.)",
          joined("unreachable: ", ast::node_type(statement)), node_line(statement)};
}

DeadCodeIssue unused_variable_issue(std::string_view name, uint64_t line) {
  return {"unused_variable", joined("Variable '", name, "' is assigned but never used"),
          std::string(name), line};
}

DeadCodeIssue unused_import_issue(std::string_view name, uint64_t line) {
  return {"unused_import", joined("Import '", name, "' is never used"), joined("import ", name),
          line};
}

// For "_load" the snippet is "def _load(...):"; the parameters are not known here, hence the fixed
// ellipsis.
DeadCodeIssue unused_method_issue(std::string_view name, uint64_t line) {
  return {"unused_method", joined("Private method '", name, "' is never used within class"),
          joined("def ", name, "(...):"), line};
}

DeadCodeIssue unused_parameter_issue(std::string_view name, uint64_t line) {
  return {"unused_parameter", joined("Parameter '", name, "' is never used"), std::string(name),
          line};
}

} // namespace ostrel::audits
