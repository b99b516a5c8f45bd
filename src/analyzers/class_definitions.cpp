/*
 * Finds where the classes a file mentions are defined in the project. The target file's tree is
 * scanned for capitalised names and attribute names, and each one becomes a `class Name` pattern.
 * All patterns go to one batched search, and each matched line comes back once with its content
 * trimmed. class_definitions_searches builds the same patterns ahead of time for the call's search
 * plan.
 */
#include "analyzers/class_definitions.h"

#include "analyzers/target_tree.h"
#include "ast/lines.h"
#include "ast/node.h"
#include "search/project_search.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>

namespace ostrel::analyzers {
namespace {

using json::Value;

// Names that look like classes but are typing helpers or constants, never project classes.
constexpr std::array<std::string_view, 13> kIgnored = {
    "True", "False", "None",     "Optional", "List", "Dict",     "Set",
    "Tuple", "Any",  "Union",    "Callable", "Type", "Sequence",
};

// Keys holding a node's type or its position, which collect never descends into.
bool is_position_key(std::string_view key) {
  return key == "_type" || key == "lineno" || key == "col_offset" || key == "end_lineno" ||
         key == "end_col_offset";
}

void keep_name(std::optional<std::string_view> name, std::set<std::string>& names) {
  // Only names that start with an ASCII capital count: `Widget`, `mod.Widget` and a constant like
  // `MAX` do, while `widget` and `_Widget` do not.
  if (!name || name->empty() || (*name)[0] < 'A' || (*name)[0] > 'Z') return;
  if (std::find(kIgnored.begin(), kIgnored.end(), *name) != kIgnored.end()) return;
  names.emplace(*name);
}

// `x: Optional[Widget] = mod.Helper()` gives Widget and Helper: Optional is ignored and `mod` is
// lowercase.
void collect(const Value& node, std::set<std::string>& names) {
  if (node.is_array()) {
    for (const auto& item : node) collect(item, names);
    return;
  }
  if (!node.is_object()) return;
  const auto type = ast::node_type(node);
  if (type == "Name") keep_name(json::text_member(node, "id"), names);
  else if (type == "Attribute") keep_name(json::text_member(node, "attr"), names);
  for (const auto& [key, child] : node.items()) {
    if (!is_position_key(key) && (child.is_object() || child.is_array())) collect(child, names);
  }
}

} // namespace

// The names come back sorted and without duplicates, which fixes the order of the patterns.
std::set<std::string> mentioned_class_names(const Value& module) {
  std::set<std::string> names;
  collect(module, names);
  return names;
}

namespace {

std::vector<std::string> class_patterns(const Value& module) {
  std::vector<std::string> patterns;
  for (const auto& name : mentioned_class_names(module))
    patterns.push_back("class\\s+" + RE2::QuoteMeta(name) + "\\s*[:\\(]");
  return patterns;
}

} // namespace

std::vector<PlannedSearch> class_definitions_searches(CallContext& ctx, const Target& target) {
  auto file = parse_target_file(ctx, target.file_path);
  if (!file) return {};
  std::vector<PlannedSearch> searches;
  for (auto& pattern : class_patterns(*file->tree))
    searches.push_back({target.project_root, "*.py", std::move(pattern)});
  return searches;
}

// A parse failure fails the analysis; a failed search for one pattern only drops that pattern's
// matches.
Result<Value> class_definitions(CallContext& ctx, const Target& target) {
  auto file = parse_target_file(ctx, target.file_path);
  if (!file) return fail(file.error());
  const std::vector<std::string> patterns = class_patterns(*file->tree);

  Value out = Value::array();
  // A line such as `class A: pass; class B: pass` matches two patterns but is reported once, under
  // the first in name order.
  std::set<std::pair<std::string, uint64_t>> seen;
  for (auto& matches : search::search_each(ctx, target.project_root, patterns, "*.py")) {
    if (!matches) continue;
    for (auto& match : *matches) {
      if (!seen.emplace(match.file, match.line).second) continue;
      match.content = std::string(ast::trim(match.content));
      out.push_back(json::to_value(match));
    }
  }
  return out;
}

} // namespace ostrel::analyzers
