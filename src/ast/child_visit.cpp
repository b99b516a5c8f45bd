/*
 * Tells the tree walkers which node members hold no children of their own.
 */
#include "ast/child_visit.h"

namespace ostrel::ast {

bool is_type_or_position_key(std::string_view key) {
  return key == "_type" || key == "lineno" || key == "col_offset" || key == "end_lineno" ||
         key == "end_col_offset";
}

bool is_skipped_member(const json::Value& node, std::string_view key) {
  if (is_type_or_position_key(key)) return true;
  // Only a Tuple's "dims" is skipped; on other node types that member is still visited.
  return key == "dims" && json::text_member(node, "_type") == "Tuple";
}

} // namespace ostrel::ast
