#include "audits/dead_code/find_unused_parameters.h"

#include "ast/child_visit.h"
#include "ast/node.h"

namespace ostrel::audits {
namespace {

/// Parameters that should be read: "self", "cls" and "_"-names are exempt (for *args and
/// **kwargs only the "_" rule applies).
NameLines parameters(const json::Value& function) {
  NameLines params;
  const auto* arguments = json::member(function, "args");
  if (arguments == nullptr) return params;
  for (const std::string_view key : {"args", "posonlyargs", "kwonlyargs"}) {
    const auto* list = json::array_member(*arguments, key);
    if (list == nullptr) continue;
    for (const auto& arg : *list) {
      const auto name = json::text_member(arg, "arg").value_or(std::string_view());
      if (name.empty() || name == "self" || name == "cls" || name.starts_with("_")) continue;
      params.insert_or_assign(name, node_line(arg));
    }
  }
  for (const std::string_view key : {"vararg", "kwarg"}) {
    const auto* arg = json::member(*arguments, key);
    if (arg == nullptr || arg->is_null()) continue;
    const auto name = json::text_member(*arg, "arg").value_or(std::string_view());
    if (name.empty() || name.starts_with("_")) continue;
    params.insert_or_assign(name, node_line(*arg));
  }
  return params;
}

} // namespace

void collect_loaded_names(const json::Value& node, std::unordered_set<std::string_view>& names) {
  if (ast::node_type(node) == "Name") {
    const auto* ctx = json::member(node, "ctx");
    const auto id = json::text_member(node, "id");
    if (ctx != nullptr && ctx->is_object() && ast::node_type(*ctx) == "Load" && id && !id->empty())
      names.insert(*id);
  }
  ast::for_each_child(node, [&](const json::Value& child) { collect_loaded_names(child, names); });
}

void find_unused_parameters(const json::Value& node, DeadCodeIssues& issues) {
  const auto* body = json::array_member(node, "body");
  if (ast::is_function_node(node)) {
    const NameLines params = parameters(node);
    if (!params.empty()) {
      std::unordered_set<std::string_view> loaded;
      if (body != nullptr) {
        for (const auto& statement : *body) collect_loaded_names(statement, loaded);
      }
      const auto is_used = [&](std::string_view name) { return loaded.contains(name); };
      for (const auto& [name, line] : unused_entries(params, is_used))
        issues.push_back(unused_parameter_issue(name, line));
    }
  }
  if (body != nullptr) {
    for (const auto& statement : *body) find_unused_parameters(statement, issues);
  }
}

} // namespace ostrel::audits
