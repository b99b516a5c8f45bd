/*
 * Collects the names of functions defined in one scope of a JSON syntax tree: the class found with
 * ast::locate_target when a class name is given, else the module, walked recursively through its
 * body arrays.
 */
#include "audits/impact/defined_functions.h"

#include "ast/locate.h"
#include "ast/node.h"

namespace ostrel::audits::impact {
namespace {

using json::Value;

void collect_functions(const Value& scope, std::set<std::string>& out) {
  const auto* body = json::array_member(scope, "body");
  if (body == nullptr) return;
  for (const Value& statement : *body) {
    if (ast::is_function_node(statement))
      if (auto name = json::text_member(statement, "name")) out.emplace(*name);
    // Every statement is descended into, so nested definitions count too.
    collect_functions(statement, out);
  }
}

} // namespace

std::set<std::string> collect_defined_functions(const Value* module,
                                                const std::optional<std::string>& class_name) {
  std::set<std::string> names;
  if (module == nullptr) return names;
  const Value* scope =
      class_name ? ast::locate_target(*module, "", class_name).class_node : module;
  if (scope != nullptr) collect_functions(*scope, names);
  return names;
}

} // namespace ostrel::audits::impact
