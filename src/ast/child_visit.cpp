#include "ast/child_visit.h"

namespace ostrel::ast {

bool is_type_or_position_key(std::string_view key) {
  return key == "_type" || key == "lineno" || key == "col_offset" || key == "end_lineno" ||
         key == "end_col_offset";
}

} // namespace ostrel::ast
