#pragma once
// The generic child visit of the syntax tree: every object reachable in one step from a node,
// in the order the tree keeps its members (ascending byte order of the member names). Rules
// that depend on that order (which of two bindings is seen last, "targets" before "value")
// rely on it being the same everywhere, so they all go through here.

#include "json/value.h"

#include <string_view>

namespace ostrel::ast {

/// True for the position attributes and the type tag, which hold no child nodes.
bool is_position_member(std::string_view name);

/// Applies `visit` to each child object of `node`: members in key order, skipping the type tag
/// and the position attributes; an object member is visited itself, an array member element by
/// element (objects only, in array order); other values are ignored. Does nothing when `node`
/// is not an object.
template <class Visit> void visit_children(const json::Value& node, Visit&& visit) {
  if (!node.is_object()) return;
  const json::Object& members = *node.get_ptr<const json::Object*>();
  for (const auto& [name, value] : members) {
    if (!value.is_object() && !value.is_array()) continue;
    if (is_position_member(name)) continue;
    if (value.is_object()) {
      visit(value);
    } else {
      const json::Array& elements = *value.template get_ptr<const json::Array*>();
      for (const json::Value& element : elements) {
        if (element.is_object()) visit(element);
      }
    }
  }
}

} // namespace ostrel::ast
