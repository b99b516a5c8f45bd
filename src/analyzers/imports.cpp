/*
 * Collects the module text of every import statement in the target file's parsed tree, nested ones
 * included. collect_imports recurses through every object and array and hands each object to
 * add_import. All results go into one shared std::set, so duplicates collapse and the output array
 * comes out in ascending order.
 */
#include "analyzers/imports.h"

#include "analyzers/target_tree.h"
#include "ast/node.h"

#include <set>
#include <string>

namespace ostrel::analyzers {
namespace {

using json::Value;

// Node metadata keys, which the recursion never descends into.
bool is_position_key(std::string_view key) {
  return key == "_type" || key == "lineno" || key == "col_offset" || key == "end_lineno" ||
         key == "end_col_offset";
}

void add_import(const Value& node, std::set<std::string>& modules) {
  const auto type = ast::node_type(node);
  if (type == "Import") {
    if (const auto* names = json::array_member(node, "names")) {
      for (const auto& alias : *names) {
        if (auto name = json::text_member(alias, "name")) modules.emplace(*name);
      }
    }
  } else if (type == "ImportFrom") {
    // For `from ..x import y`, level 2 gives ".." and the module appends "x", giving "..x". `from
    // . import y` has no module and leaves ".".
    std::string text;
    if (auto level = json::int_member(node, "level"); level && *level > 0)
      text.assign(static_cast<size_t>(*level), '.');
    text.append(json::text_member(node, "module").value_or(std::string_view()));
    // An absolute from-import with no module text builds an empty string and is skipped.
    if (!text.empty()) modules.insert(std::move(text));
  }
}

/// Every node under `node`, imports inside functions and classes included.
void collect_imports(const Value& node, std::set<std::string>& modules) {
  if (node.is_array()) {
    for (const auto& item : node) collect_imports(item, modules);
    return;
  }
  if (!node.is_object()) return;
  add_import(node, modules);
  for (const auto& [key, child] : node.items()) {
    if (!is_position_key(key) && (child.is_object() || child.is_array()))
      collect_imports(child, modules);
  }
}

} // namespace

Result<json::Value> imports(CallContext& ctx, const Target& target) {
  auto file = parse_target_file(ctx, target.file_path);
  if (!file) return fail(file.error());
  std::set<std::string> modules;
  collect_imports(*file->tree, modules);
  Value out = Value::array();
  for (const auto& module : modules) out.push_back(module);
  return out;
}

} // namespace ostrel::analyzers
