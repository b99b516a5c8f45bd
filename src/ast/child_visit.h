#pragma once
// The one child visit of the tree walkers: a node's children are its member values other than
// the type and position members, visited in key order (objects are key-sorted maps, so
// statement lists come in source order); an object value is a child node, an array value gives
// its object elements in order. Scalars and nulls are never nodes. A Tuple's "dims" member is
// skipped: the tree converter copies it from the deprecated alias of "elts", and visiting both
// would report every element twice.

#include "json/value.h"

#include <string_view>

namespace ostrel::ast {

/// "_type", "lineno", "col_offset", "end_lineno" and "end_col_offset".
bool is_type_or_position_key(std::string_view key);

/// A member that holds no child of its own: the type and position members, and the alias
/// "dims" of a Tuple.
bool is_skipped_member(const json::Value& node, std::string_view key);

/// Calls `visit(child)` for every child node of `node`, in visit order.
template <class Visit> void for_each_child(const json::Value& node, Visit&& visit) {
  if (!node.is_object()) return;
  for (const auto& [key, value] : *node.get_ptr<const json::Object*>()) {
    if (is_skipped_member(node, key)) continue;
    if (value.is_object()) {
      visit(value);
    } else if (value.is_array()) {
      for (const auto& item : value) {
        if (item.is_object()) visit(item);
      }
    }
  }
}

/// Pre-order walk: `visit(node)` first, then the walk of each child in visit order. The tree's
/// nesting is bounded by the reader's depth limit, so recursion stays shallow.
template <class Visit> void walk_preorder(const json::Value& node, Visit&& visit) {
  visit(node);
  for_each_child(node, [&](const json::Value& child) { walk_preorder(child, visit); });
}

} // namespace ostrel::ast
