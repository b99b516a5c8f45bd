/*
 * Guesses a type name for an expression node from its syntax alone. Constants are typed by the
 * JSON kind of their value, displays by node type, calls by the called name, and names through the
 * caller's map of known variable types. Everything else is "Dynamic".
 */
#include "analyzers/infer_value_type.h"

#include "ast/node.h"

namespace ostrel::analyzers {
namespace {

std::string constant_type(const json::Value& node) {
  const json::Value* value = json::member(node, "value");
  if (value == nullptr || value->is_null()) return "None";
  if (value->is_boolean()) return "bool";
  if (value->is_number_integer()) return "int"; // signed and unsigned integers alike
  if (value->is_number_float()) return "float";
  if (value->is_string()) return "str";
  return "Dynamic";
}

std::string call_type(const json::Value& call) {
  const json::Value* func = json::member(call, "func");
  if (func == nullptr) return "Dynamic";
  const auto type = ast::node_type(*func);
  // `Foo(x)` gives "Foo" and `mod.Bar()` gives "Bar". A missing id or attr falls back to
  // "Dynamic".
  if (type == "Name") return std::string(json::text_member(*func, "id").value_or("Dynamic"));
  if (type == "Attribute") return std::string(json::text_member(*func, "attr").value_or("Dynamic"));
  return "Dynamic";
}

} // namespace

std::string infer_value_type(const json::Value* value, const TypeMap& known) {
  if (value == nullptr || value->is_null()) return "None";
  const auto type = ast::node_type(*value);
  if (type == "Constant") return constant_type(*value);
  if (type == "List") return "list";
  if (type == "Dict") return "dict";
  if (type == "Set") return "set";
  if (type == "Tuple") return "tuple";
  if (type == "Call") return call_type(*value);
  if (type == "Name") {
    if (auto id = json::text_member(*value, "id")) {
      if (auto it = known.find(*id); it != known.end()) return it->second;
    }
    // A name absent from `known` is "Variable", so with an empty map every name is.
    return "Variable";
  }
  return "Dynamic";
}

} // namespace ostrel::analyzers
