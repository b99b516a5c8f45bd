#pragma once
// The dead-code audit's unused private methods: private methods (one leading underscore) that nothing refers to. Uses are any read of
// self._m or cls._m anywhere in the file (called or not, in any class: a base class calls what
// its subclasses define), the dynamic forms getattr/hasattr(self, "_m"),
// locals()/globals()["_m"](...), and eval/exec of a string that mentions self._m or cls._m,
// and, within the method's own class, a call of the bare name _m() and getattr(self, name)
// with a name assigned a string earlier in the class.

#include "audits/dead_code/issue.h"

#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ostrel::audits {

/// What one class body refers to.
struct ClassUses {
  std::unordered_set<std::string_view> used; // views into the tree
  /// Variables once assigned a string constant, so getattr(self, name) can be resolved.
  std::unordered_map<std::string_view, std::string_view> aliases;
};

/// Reports the unused private methods of every class found through "body" arrays (`node` is the
/// module: the whole file is searched for references through self and cls), class by class in
/// pre-order, each class's methods sorted by line, then name.
void find_unused_private_methods(const json::Value& node, DeadCodeIssues& issues);

void collect_class_uses(const json::Value& node, ClassUses& uses);
void dynamic_references(const json::Value& call, ClassUses& uses);

/// The text of a string constant ("Constant" with a string value, or the older "Str").
std::optional<std::string_view> string_constant_text(const json::Value& node);
/// A string constant that is an identifier, or the text a variable was once assigned.
std::optional<std::string_view> resolve_name_text(const json::Value& node, const ClassUses& uses);
/// Trimmed, non-empty, an ASCII letter or "_" followed by ASCII letters, digits or "_".
bool is_identifier(std::string_view text);
/// Each identifier that directly follows an occurrence of `prefix` in `text`, left to right.
std::vector<std::string_view> scan_attribute_names(std::string_view text, std::string_view prefix);

} // namespace ostrel::audits
