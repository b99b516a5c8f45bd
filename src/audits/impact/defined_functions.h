#pragma once
// The functions a version of the file defines in the target's scope: how a renamed method is
// told from a new one.

#include "json/value.h"

#include <optional>
#include <set>
#include <string>

namespace ostrel::audits::impact {

/// Names of the functions defined in the scope (the class named `class_name` when given, else
/// the module) and, recursively, inside the bodies of its statements. Null tree: no names.
std::set<std::string> collect_defined_functions(const json::Value* module,
                                                const std::optional<std::string>& class_name);

} // namespace ostrel::audits::impact
