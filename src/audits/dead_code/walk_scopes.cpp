#include "audits/dead_code/walk_scopes.h"

#include "ast/child_visit.h"
#include "ast/node.h"

namespace ostrel::audits {
namespace {

bool opens_scope(std::string_view type) {
  return type == "FunctionDef" || type == "AsyncFunctionDef" || type == "ClassDef" ||
         type == "Lambda" || type == "ListComp" || type == "SetComp" || type == "DictComp" ||
         type == "GeneratorExp";
}

void record_imports(const json::Value& statement, Scope& scope) {
  const auto* names = json::array_member(statement, "names");
  if (names == nullptr) return;
  const uint64_t line = node_line(statement);
  for (const auto& alias : *names) {
    auto name = json::text_member(alias, "asname");
    if (!name || name->empty()) name = json::text_member(alias, "name");
    // Dunder names (import __future__) are tooling, not bindings anyone reads.
    if (!name || name->empty() || name->starts_with("__")) continue;
    scope.imports.insert_or_assign(*name, line);
  }
}

void record_member_target(const json::Value& node, std::string_view key, ScopeStack& stack) {
  if (const auto* target = json::member(node, key)) record_target(*target, stack);
}

void record_with_items(const json::Value& node, ScopeStack& stack) {
  const auto* items = json::array_member(node, "items");
  if (items == nullptr) return;
  for (const auto& item : *items) {
    const auto* vars = json::member(item, "optional_vars");
    if (vars != nullptr && !vars->is_null()) record_target(*vars, stack);
  }
}

void record_except_name(const json::Value& handler, Scope& scope) {
  const auto name = json::text_member(handler, "name");
  if (!name || name->empty() || name->starts_with("_")) return;
  scope.assigned.insert_or_assign(*name, node_line(handler));
}

/// A read resolves to the innermost scope that binds the name by now; unbound reads are lost.
void record_read(const json::Value& name_node, ScopeStack& stack) {
  const auto* ctx = json::member(name_node, "ctx");
  if (ctx == nullptr || !ctx->is_object() || ast::node_type(*ctx) != "Load") return;
  const auto id = json::text_member(name_node, "id");
  if (!id || id->empty()) return;
  for (auto scope = stack.rbegin(); scope != stack.rend(); ++scope) {
    if (scope->assigned.contains(*id) || scope->imports.contains(*id)) {
      scope->used.insert(*id);
      return;
    }
  }
}

void record_node(const json::Value& node, std::string_view type, ScopeStack& stack) {
  if (type == "Import" || type == "ImportFrom") {
    record_imports(node, stack.back());
  } else if (type == "Assign") {
    if (const auto* targets = json::array_member(node, "targets")) {
      for (const auto& target : *targets) record_target(target, stack);
    }
  } else if (type == "AnnAssign" || type == "For" || type == "AsyncFor") {
    record_member_target(node, "target", stack);
  } else if (type == "With" || type == "AsyncWith") {
    record_with_items(node, stack);
  } else if (type == "ExceptHandler") {
    record_except_name(node, stack.back());
  } else if (type == "Name") {
    record_read(node, stack);
  }
}

} // namespace

void record_target(const json::Value& target, ScopeStack& stack) {
  const json::Value* node = &target;
  for (;;) {
    const auto type = ast::node_type(*node);
    if (type == "Name") break;
    if (type == "Tuple" || type == "List") {
      if (const auto* elements = json::array_member(*node, "elts")) {
        for (const auto& element : *elements) record_target(element, stack);
      }
      return;
    }
    if (type != "Starred") return;
    node = json::member(*node, "value");
    if (node == nullptr) return;
  }
  const auto id = json::text_member(*node, "id").value_or(std::string_view());
  if (id.empty() || id.starts_with("_") || id == "self" || id == "cls") return;
  stack.back().assigned.insert_or_assign(id, node_line(*node));
}

void report_scope(const Scope& scope, DeadCodeIssues& issues) {
  const auto is_used = [&](std::string_view name) { return scope.used.contains(name); };
  for (const auto& [name, line] : unused_entries(scope.assigned, is_used))
    issues.push_back(unused_variable_issue(name, line));
  for (const auto& [name, line] : unused_entries(scope.imports, is_used))
    issues.push_back(unused_import_issue(name, line));
}

void walk_scopes(const json::Value& node, ScopeStack& stack, DeadCodeIssues& issues) {
  const auto type = ast::node_type(node);
  const bool pushed = opens_scope(type);
  if (pushed) stack.emplace_back();
  record_node(node, type, stack);
  ast::for_each_child(node, [&](const json::Value& child) { walk_scopes(child, stack, issues); });
  if (pushed) {
    report_scope(stack.back(), issues);
    stack.pop_back();
  }
}

} // namespace ostrel::audits
