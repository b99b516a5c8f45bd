/*
 * Reads syntax-tree nodes held as JSON objects: node_type reads a node's "_type", and the
 * predicates, decorator checks and locators build on it and on "name". The locators search
 * depth-first and pre-order, each through its own set of block keys, and return a pointer into the
 * given tree or nullptr. Decorator checks reduce each decorator expression to a last name under a
 * DecoratorForm, and docstring_text inspects only the first statement of a body.
 */
#include "ast/node.h"

namespace ostrel::ast {

std::string_view node_type(const Value& node) {
  if (!node.is_object()) return {};
  // "_type" sorts before the lower-case names of a node's other members: it comes first.
  const auto& members = *node.get_ptr<const json::Object*>();
  // Fast path: when the first member is "_type", it is read without a lookup; a non-string value
  // here gives "" at once.
  if (!members.empty() && members.begin()->first == "_type") {
    const Value& type = members.begin()->second;
    return type.is_string() ? std::string_view(*type.get_ptr<const Value::string_t*>())
                            : std::string_view();
  }
  // Objects whose first member is not "_type" still get a keyed lookup.
  return json::text_member(node, "_type").value_or(std::string_view());
}

bool is_function_node(const Value& node) {
  const auto t = node_type(node);
  return t == "FunctionDef" || t == "AsyncFunctionDef";
}

bool is_class_node(const Value& node) { return node_type(node) == "ClassDef"; }

bool is_named(const Value& node, std::string_view name) {
  return json::text_member(node, "name").value_or(std::string_view()) == name;
}

namespace {

/// `B` or `a.b.B`: names joined by attributes, nothing else.
bool is_dotted_path(const Value& expr) {
  const auto type = node_type(expr);
  // A Name counts only with a text "id"; an Attribute needs a text "attr" and a value that is
  // itself a dotted path, so a Call anywhere in the chain fails.
  if (type == "Name") return json::text_member(expr, "id").has_value();
  if (type != "Attribute" || !json::text_member(expr, "attr")) return false;
  const Value* value = json::member(expr, "value");
  return value != nullptr && is_dotted_path(*value);
}

} // namespace

std::string_view decorator_last_name(const Value& decorator, DecoratorForm form) {
  const Value* node = &decorator;
  // Only called_too unwraps a Call to its "func": `@a.name(x)` becomes the Attribute `a.name` and
  // yields "name"; under the other forms a Call reaches the type checks below and yields "".
  if (form == DecoratorForm::called_too && node_type(*node) == "Call") {
    node = json::member(*node, "func");
    if (node == nullptr) return {};
  }
  // The whole chain is checked before the last name is read, so `@f().name` gives "" here.
  if (form == DecoratorForm::dotted_path && !is_dotted_path(*node)) return {};
  const auto type = node_type(*node);
  if (type == "Name") return json::text_member(*node, "id").value_or(std::string_view());
  if (type == "Attribute") return json::text_member(*node, "attr").value_or(std::string_view());
  return {};
}

bool has_decorator(const Value& definition, std::initializer_list<std::string_view> names,
                   DecoratorForm form) {
  const auto* decorators = json::array_member(definition, "decorator_list");
  if (decorators == nullptr) return false;
  for (const auto& decorator : *decorators) {
    const auto name = decorator_last_name(decorator, form);
    // An empty last name never matches, even when `names` holds "".
    if (name.empty()) continue;
    for (const auto wanted : names)
      if (name == wanted) return true;
  }
  return false;
}

namespace {

template <class Match> const Value* find_in_body(const Value& node, const Match& match) {
  // The node is tested before its body, so an enclosing match wins over one nested inside it.
  if (match(node)) return &node;
  if (const auto* body = json::array_member(node, "body")) {
    for (const auto& child : *body) {
      if (const Value* found = find_in_body(child, match)) return found;
    }
  }
  return nullptr;
}

} // namespace

const Value* find_class(const Value& node, std::string_view name) {
  return find_in_body(node, [&](const Value& n) { return is_class_node(n) && is_named(n, name); });
}

const Value* find_function(const Value& node, std::string_view name) {
  return find_in_body(node,
                      [&](const Value& n) { return is_function_node(n) && is_named(n, name); });
}

const Value* find_function_in_blocks(const Value& node, std::string_view name) {
  if (is_function_node(node) && is_named(node, name)) return &node;
  // This key order decides which of two same-named functions is returned, e.g. one in "orelse"
  // beats one in "handlers".
  for (const char* key : {"body", "orelse", "handlers", "finalbody"}) {
    if (const auto* block = json::array_member(node, key)) {
      for (const auto& child : *block) {
        if (const Value* found = find_function_in_blocks(child, name)) return found;
      }
    }
  }
  return nullptr;
}

const Value* find_typed_node(const Value& node, std::string_view type, std::string_view name) {
  if (node_type(node) == type && is_named(node, name)) return &node;
  if (!node.is_object()) return nullptr;
  // Unlike find_function_in_blocks, a key holding a single object is followed too, and "finalbody"
  // comes before "handlers".
  for (const char* key : {"body", "finalbody", "handlers", "orelse"}) {
    const Value* child = json::member(node, key);
    if (child == nullptr) continue;
    if (child->is_object()) {
      if (const Value* found = find_typed_node(*child, type, name)) return found;
    } else if (child->is_array()) {
      for (const auto& item : *child) {
        if (const Value* found = find_typed_node(item, type, name)) return found;
      }
    }
  }
  return nullptr;
}

const Value* find_class_path(const Value& node, std::span<const std::string> names) {
  if (names.empty()) return nullptr;
  // A one-name path is searched anywhere below `node`, through "body" only.
  if (names.size() == 1) return find_class(node, names[0]);
  const auto* body = json::array_member(node, "body");
  if (body == nullptr) return nullptr;
  // For names {A, B}, when this node is class A the rest {B} is searched anywhere inside its body
  // first.
  if (is_class_node(node) && is_named(node, names[0])) {
    for (const auto& child : *body) {
      if (const Value* found = find_class_path(child, names.subspan(1))) return found;
    }
  }
  // Otherwise, or when that fails, the full path is retried in every child, so the outer class may
  // sit at any depth.
  for (const auto& child : *body) {
    if (const Value* found = find_class_path(child, names)) return found;
  }
  return nullptr;
}

std::optional<std::string_view> docstring_text(const Value& node) {
  const auto* body = json::array_member(node, "body");
  if (body == nullptr || body->empty()) return std::nullopt;
  const Value& first = body->front();
  if (node_type(first) != "Expr") return std::nullopt;
  const Value* value = json::member(first, "value");
  if (value == nullptr) return std::nullopt;
  const auto type = node_type(*value);
  if (type != "Constant" && type != "Str") return std::nullopt;
  if (is_ellipsis_constant(*value)) return std::nullopt;
  if (auto text = json::text_member(*value, "value")) return text;
  // An absent "value" falls back to "s"; a non-string "value" falls back too.
  return json::text_member(*value, "s");
}

bool is_ellipsis_constant(const Value& constant) {
  // Only the text "..." can be the Ellipsis; its position then decides.
  if (json::text_member(constant, "value") != std::optional<std::string_view>("...")) return false;
  const auto line = json::uint_member(constant, "lineno");
  const auto col = json::uint_member(constant, "col_offset");
  // For example, lineno 3 and col_offset 8 need end_lineno 3 and end_col_offset 11; the literal
  // "..." with quotes would end at 13.
  return line && col && json::uint_member(constant, "end_lineno") == line &&
         json::uint_member(constant, "end_col_offset") == *col + 3;
}

} // namespace ostrel::ast
