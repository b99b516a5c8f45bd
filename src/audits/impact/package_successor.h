#pragma once
// Where a module's definitions went when its file became a package: `m.py` replaced by the
// directory `m/`, whose `__init__.py` defines the name or imports it from a submodule
// (`from .structures import MultiDict`, `from .sub import *`).

#include "context/call_context.h"

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::audits::impact {

/// The file of the package that replaced `module_file` (a path ending in ".py" that no longer
/// exists) which defines `name` at its top level: the package's `__init__.py`, or the submodule
/// it imports the name from. Nullopt when there is no such package or no such file.
std::optional<std::string> package_successor(CallContext& ctx, const std::string& module_file,
                                             std::string_view name);

} // namespace ostrel::audits::impact
