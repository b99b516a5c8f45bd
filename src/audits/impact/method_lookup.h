#pragma once
// Which definition of the target method a version of its file holds: the method of the named
// class, or, when that class does not define it, the one it inherits from a base class defined
// in the same file (following the bases the file names, to any depth).

#include "json/value.h"

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::audits::impact {

struct MethodDefinition {
  const json::Value* function = nullptr;  // the definition node; null when there is none
  std::optional<std::string> class_name;  // the class path that defines it (target's or a base)
  bool inherited = false;                 // found in a base class, not the target's own
  bool is_method = false;                 // defined in a class body
};

/// The target's definition in `module` (null module: not found). The target's own class is
/// looked up with the method locator; its bases are the names (`B`, `pkg.B` read as the class
/// path `pkg.B`) in its "bases", visited depth first, left to right, each class once.
MethodDefinition find_method_definition(const json::Value* module, std::string_view method_name,
                                        const std::optional<std::string>& class_name);

/// True when the definition carries a decorator that is the name (or attribute) `name`.
bool has_decorator(const json::Value& function, std::string_view name);

} // namespace ostrel::audits::impact
