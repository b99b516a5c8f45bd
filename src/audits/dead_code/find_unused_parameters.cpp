#include "audits/dead_code/find_unused_parameters.h"

#include "ast/child_visit.h"
#include "ast/node.h"

#include <algorithm>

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

/// @overload stubs and abstract methods declare a signature for others to fill in; the
/// decorator may be called (@t.overload(...)).
bool declares_signature_only(const json::Value& function) {
  return ast::has_decorator(function,
                            {"overload", "abstractmethod", "abstractproperty",
                             "abstractclassmethod", "abstractstaticmethod"},
                            ast::DecoratorForm::called_too);
}

bool is_not_implemented(const json::Value* node) {
  if (node == nullptr) return false;
  if (ast::node_type(*node) == "Call") node = json::member(*node, "func");
  return node != nullptr && ast::node_type(*node) == "Name" &&
         json::text_member(*node, "id") == "NotImplementedError";
}

/// A docstring or other string, `...`, `pass` or `raise NotImplementedError[(...)]`: a
/// statement that only says the body is left to others.
bool is_placeholder(const json::Value& statement) {
  const auto type = ast::node_type(statement);
  if (type == "Pass") return true;
  if (type == "Raise") return is_not_implemented(json::member(statement, "exc"));
  if (type != "Expr") return false;
  const auto* value = json::member(statement, "value");
  if (value == nullptr) return false;
  const auto value_type = ast::node_type(*value);
  if (value_type == "Ellipsis" || value_type == "Str") return true;
  if (value_type != "Constant") return false;
  const auto* constant = json::member(*value, "value");
  // The tree writes the Ellipsis constant as the text "..."; a string constant is a docstring.
  return constant != nullptr && constant->is_string();
}

/// A stub's parameters are its interface: a body that does nothing has nothing to read them
/// for.
bool is_stub(const json::Value& function, const json::Array* body) {
  if (declares_signature_only(function)) return true;
  return body != nullptr && !body->empty() && std::ranges::all_of(*body, is_placeholder);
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
  if (ast::is_function_node(node) && !is_stub(node, body)) {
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
