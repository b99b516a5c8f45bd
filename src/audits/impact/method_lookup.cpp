/*
 * Finds the function node for a target in a parsed module tree. find_method_definition first asks
 * the locator for the method, in the named class or, for a plain function, wherever it sits. When
 * a named class lacks the method, it walks that class's bases depth first through inherited_from,
 * resolving each base by its dotted name to a class in the same module. The visited set, seeded
 * with the target class, stops cycles and repeated bases. The owner out-parameter records which
 * base defined the method, so the result names the defining class.
 */
#include "audits/impact/method_lookup.h"

#include "ast/locate.h"
#include "ast/node.h"

#include <set>
#include <vector>

namespace ostrel::audits::impact {
namespace {

using json::Value;

/// `B` or `a.b.B` as dotted text; nullopt for any other expression (a call, a subscript).
std::optional<std::string> dotted_name(const Value& expr) {
  // Built from the innermost Name outward: an Attribute whose value is Attribute(Name a, b) with
  // attr B gives "a.b.B".
  const auto type = ast::node_type(expr);
  if (type == "Name") {
    if (auto id = json::text_member(expr, "id")) return std::string(*id);
    return std::nullopt;
  }
  if (type == "Attribute") {
    const Value* value = json::member(expr, "value");
    const auto attr = json::text_member(expr, "attr");
    if (value == nullptr || !attr) return std::nullopt;
    auto head = dotted_name(*value);
    if (!head) return std::nullopt;
    return *head + "." + std::string(*attr);
  }
  return std::nullopt;
}

const Value* class_at(const Value& module, std::string_view path) {
  // The locator is asked with an empty method name, and only the class node of its answer is used.
  return ast::locate_target(module, "", std::string(path)).class_node;
}

const Value* inherited_from(const Value& module, const Value& cls, std::string_view method,
                            std::set<const Value*>& visited, std::optional<std::string>& owner) {
  const auto* bases = json::array_member(cls, "bases");
  if (bases == nullptr) return nullptr;
  for (const Value& base : *bases) {
    const auto name = dotted_name(base);
    // Bases that are not plain or dotted names, such as calls or subscripts, are skipped.
    if (!name) continue;
    const Value* base_class = class_at(module, *name);
    // Names that are not classes in this module are skipped, and a class already visited fails the
    // insert, so a diamond or a cycle is followed only once.
    if (base_class == nullptr || !visited.insert(base_class).second) continue;
    // A base's own method is checked before that base's own bases, which gives the depth-first,
    // left-to-right order.
    if (const Value* fn = ast::find_target_function(module, method, *name)) {
      owner = *name;
      return fn;
    }
    if (const Value* fn = inherited_from(module, *base_class, method, visited, owner)) return fn;
  }
  return nullptr;
}

/// True when `function` sits directly in the body of a class somewhere under `node`.
bool defined_in_class(const Value& node, const Value* function) {
  const auto* body = json::array_member(node, "body");
  if (body == nullptr) return false;
  const bool is_class = ast::is_class_node(node);
  for (const Value& child : *body) {
    // Only direct children of a class body count; the recursion still reaches classes nested
    // inside functions or other classes.
    if (is_class && &child == function) return true;
    if (defined_in_class(child, function)) return true;
  }
  return false;
}

} // namespace

MethodDefinition find_method_definition(const Value* module, std::string_view method_name,
                                        const std::optional<std::string>& class_name) {
  MethodDefinition found;
  if (module == nullptr) return found;
  // With a class name it is a method by definition; without one, the position of the located
  // function decides.
  found.is_method = class_name.has_value();
  found.class_name = class_name;
  found.function = ast::find_target_function(*module, method_name, class_name);
  if (found.function != nullptr && !class_name)
    found.is_method = defined_in_class(*module, found.function);
  // A plain function that was not found has nothing to inherit, so the lookup ends here.
  if (found.function != nullptr || !class_name) return found;
  const Value* cls = class_at(*module, *class_name);
  if (cls == nullptr) return found;
  std::set<const Value*> visited{cls};
  std::optional<std::string> owner;
  found.function = inherited_from(*module, *cls, method_name, visited, owner);
  if (found.function != nullptr) {
    // The defining base's dotted name replaces the target's class, so the trace of this version
    // names the class that really holds the method.
    found.class_name = std::move(owner);
    found.inherited = true;
  }
  return found;
}

bool has_decorator(const Value& function, std::string_view name) {
  return ast::has_decorator(function, {name}, ast::DecoratorForm::dotted_path);
}

} // namespace ostrel::audits::impact
