/*
 * Builds the messages that typed reads give when a value has the wrong kind, in the common
 * readers' wording.
 */
#include "json/record.h"

namespace ostrel::json::detail {

// Floats and strings are shown as the writer would write them, so a string x appears escaped and
// quoted.
std::string unexpected_text(const Value& v) {
  switch (v.type()) {
  case Value::value_t::null: return "null";
  case Value::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
  case Value::value_t::number_integer: return "integer `" + std::to_string(v.get<int64_t>()) + "`";
  case Value::value_t::number_unsigned: return "integer `" + std::to_string(v.get<uint64_t>()) + "`";
  case Value::value_t::number_float: {
    std::string text;
    write_double(v.get<double>(), text);
    return "floating point `" + text + "`";
  }
  case Value::value_t::string: {
    std::string text;
    write_string(v.get_ref<const std::string&>(), text);
    return "string " + text;
  }
  case Value::value_t::array: return "sequence";
  case Value::value_t::object: return "map";
  default: return "value";
  }
}

// For example "invalid type: integer `5`, expected a string".
std::string type_error(const Value& found, std::string_view expected) {
  return "invalid type: " + unexpected_text(found) + ", expected " + std::string(expected);
}

} // namespace ostrel::json::detail
