/*
 * Names the type tag and four position members, which visit_children skips because they hold no
 * children.
 */
#include "ast/children.h"

namespace ostrel::ast {

bool is_position_member(std::string_view name) {
  return name == "_type" || name == "lineno" || name == "col_offset" || name == "end_lineno" ||
         name == "end_col_offset";
}

} // namespace ostrel::ast
