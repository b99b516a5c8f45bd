#pragma once
// The method locator: the source text and first line of a function or of a method of a
// (possibly nested, dotted) class.

#include "json/value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ostrel::ast {

struct LocatedMethod {
  std::string text;   // the lines lineno..end_lineno joined by line feeds
  uint64_t start_line;
};

/// The function node of the target: with a class name, the method found under the class of
/// that dotted path; without, the first function of that name anywhere through "body".
const json::Value* find_target_function(const json::Value& module, std::string_view method_name,
                                        const std::optional<std::string>& class_name);

/// Locates the method in an already parsed module.
std::optional<LocatedMethod> locate_method_in_tree(const json::Value& module,
                                                   std::string_view source,
                                                   std::string_view method_name,
                                                   const std::optional<std::string>& class_name);

} // namespace ostrel::ast
