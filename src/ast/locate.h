#pragma once
// The method locator: the one place that decides which definition a user's target (file,
// method, optional dotted class path) names, for every analyzer, the traces and the audits; and
// the source text and first line of that definition.

#include "json/value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::ast {

/// The class and function nodes of a target. `class_node` is null without a class name or when
/// the class path leads nowhere (then `class_found` is false and `function` null).
struct TargetNodes {
  const json::Value* class_node = nullptr;
  const json::Value* function = nullptr;
  bool class_found = true;
};

/// The names of a dotted class path, outer first ("" gives one empty name).
std::vector<std::string> class_path_names(std::string_view class_name);

/// A definition decorated with `overload` (any decorator whose name, or last dotted part, is
/// `overload`): a typing stub, not the implementation.
bool is_overload_stub(const json::Value& function);

/// How far a search for the target descends: through "body" only (the locator's rule), or,
/// when that finds nothing, through the other blocks of compound statements too ("orelse",
/// "handlers", "finalbody": the decorators and exception analyzers find a method defined only
/// in an else branch).
enum class Descent { body, blocks };

/// Finds the target as Python would name it:
/// - with a class name, the class of that dotted path (find_class_path), then the first
///   function of that name under it (find_function);
/// - without, a function of the module's own scope (not inside a class or a function) wins;
///   only when there is none does the first function of that name anywhere win;
/// - a search through "body" comes first; only when it finds nothing are the blocks of
///   compound statements ("orelse", "handlers", "finalbody") searched too;
/// - of the definitions of that name in the scope of the one found, the first that is not an
///   overload stub is the target; when all are stubs, the first stub.
TargetNodes locate_target(const json::Value& module, std::string_view method_name,
                          const std::optional<std::string>& class_name,
                          Descent descent = Descent::body);

/// locate_target's function node.
const json::Value* find_target_function(const json::Value& module, std::string_view method_name,
                                        const std::optional<std::string>& class_name);

struct LocatedMethod {
  std::string text;   // the lines lineno..end_lineno joined by line feeds
  uint64_t start_line;
};

/// Locates the method in an already parsed module.
std::optional<LocatedMethod> locate_method_in_tree(const json::Value& module,
                                                   std::string_view source,
                                                   std::string_view method_name,
                                                   const std::optional<std::string>& class_name);

} // namespace ostrel::ast
