#include "ast/locate.h"

#include "ast/lines.h"
#include "ast/node.h"

#include <vector>

namespace ostrel::ast {

const json::Value* find_target_function(const json::Value& module, std::string_view method_name,
                                        const std::optional<std::string>& class_name) {
  if (!class_name) return find_function(module, method_name);
  std::vector<std::string> names;
  size_t start = 0;
  for (;;) {
    const size_t dot = class_name->find('.', start);
    names.push_back(class_name->substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  const json::Value* cls = find_class_path(module, names);
  if (cls == nullptr) return nullptr;
  return find_function(*cls, method_name);
}

std::optional<LocatedMethod> locate_method_in_tree(const json::Value& module,
                                                   std::string_view source,
                                                   std::string_view method_name,
                                                   const std::optional<std::string>& class_name) {
  const json::Value* fn = find_target_function(module, method_name, class_name);
  if (fn == nullptr) return std::nullopt;
  const uint64_t start = json::uint_member(*fn, "lineno").value_or(1);
  const uint64_t end = json::uint_member(*fn, "end_lineno").value_or(start);
  const auto lines = split_lines(source);
  if (lines.size() < start) return std::nullopt;
  std::string text;
  // Only existing lines are collected (line 0 and lines past the end are skipped).
  bool first = true;
  for (uint64_t n = start == 0 ? 1 : start; n <= end && n <= lines.size(); ++n) {
    if (!first) text.push_back('\n');
    first = false;
    text.append(lines[n - 1]);
  }
  return LocatedMethod{std::move(text), start};
}

} // namespace ostrel::ast
