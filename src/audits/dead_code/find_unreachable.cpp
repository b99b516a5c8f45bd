#include "audits/dead_code/find_unreachable.h"

#include "ast/node.h"

#include <algorithm>

namespace ostrel::audits {
namespace {

bool always_exits(const json::Value& statement);

/// A block that cannot be left by falling off its end: one of its statements always exits
/// (whatever follows that statement is reported on its own).
bool block_always_exits(const json::Array* block) {
  if (block == nullptr) return false;
  return std::ranges::any_of(*block, [](const json::Value& s) { return always_exits(s); });
}

/// A return, raise, break or continue, or an if statement all of whose branches (its body and
/// its else block; an elif is an if inside the else block) always exit: no way past it.
bool always_exits(const json::Value& statement) {
  const auto type = ast::node_type(statement);
  if (type == "Return" || type == "Break" || type == "Continue" || type == "Raise") return true;
  if (type != "If") return false;
  return block_always_exits(json::array_member(statement, "body")) &&
         block_always_exits(json::array_member(statement, "orelse"));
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
      after_terminal = always_exits(statement);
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
