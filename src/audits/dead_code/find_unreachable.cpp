#include "audits/dead_code/find_unreachable.h"

#include "ast/node.h"

namespace ostrel::audits {
namespace {

bool is_terminal(const json::Value& statement) {
  const auto type = ast::node_type(statement);
  return type == "Return" || type == "Break" || type == "Continue" || type == "Raise";
}

} // namespace

void find_unreachable(const json::Value& node, DeadCodeIssues& issues) {
  if (const auto* body = json::array_member(node, "body")) {
    bool after_terminal = false;
    for (const auto& statement : *body) {
      if (after_terminal) {
        issues.push_back(unreachable_issue(statement));
        continue;
      }
      after_terminal = is_terminal(statement);
      find_unreachable(statement, issues);
    }
  }
  // These blocks are examined statement by statement, not as one block.
  for (const std::string_view key : {"orelse", "handlers", "finalbody"}) {
    if (const auto* block = json::array_member(node, key)) {
      for (const auto& statement : *block) find_unreachable(statement, issues);
    }
  }
}

} // namespace ostrel::audits
