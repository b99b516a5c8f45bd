/*
 * Finds where a module's top-level class or function lives after its file x.py has been replaced
 * by a package x/. It returns x/__init__.py when that file defines the name at top level.
 * Otherwise it checks, in order, the submodules that __init__ imports the name from with a
 * single-dot relative import, then those it star-imports, and returns the first whose file defines
 * the name. Parsed trees come from the call context, so a file that does not parse is passed over.
 */
#include "audits/impact/package_successor.h"

#include "ast/node.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace ostrel::audits::impact {
namespace {

using json::Value;

bool is_file(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

/// The file of a submodule of `package_dir`: "sub.py" or "sub/__init__.py".
std::optional<std::string> submodule_file(const std::string& package_dir, std::string_view sub) {
  std::string path = package_dir;
  for (size_t start = 0;;) {
    const size_t dot = sub.find('.', start);
    // Each dotted part becomes one directory level, so "a.b" gives package_dir/a/b; on the last
    // part dot is npos, and substr takes the rest of the text.
    path += "/" + std::string(sub.substr(start, dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // A module file is preferred to a package directory of the same name.
  if (is_file(path + ".py")) return path + ".py";
  if (is_file(path + "/__init__.py")) return path + "/__init__.py";
  return std::nullopt;
}

bool defines_at_top(const Value& module, std::string_view name) {
  const auto* body = json::array_member(module, "body");
  if (body == nullptr) return false;
  for (const Value& statement : *body)
    if ((ast::is_class_node(statement) || ast::is_function_node(statement)) &&
        ast::is_named(statement, name))
      return true;
  return false;
}

/// The submodules `__init__` imports `name` from (`from .sub import name`), then those it
/// star-imports, in the order written.
std::vector<std::string> import_sources(const Value& module, std::string_view name) {
  std::vector<std::string> named, starred;
  const auto* body = json::array_member(module, "body");
  if (body == nullptr) return named;
  for (const Value& statement : *body) {
    if (ast::node_type(statement) != "ImportFrom") continue;
    // Only level 1 ("from .x import") counts; absolute imports and deeper relative imports are
    // skipped, and an import with no module text is skipped just below.
    if (json::uint_member(statement, "level").value_or(0) != 1) continue;
    const auto from = json::text_member(statement, "module");
    const auto* names = json::array_member(statement, "names");
    if (!from || names == nullptr) continue;
    for (const Value& alias : *names) {
      const auto imported = json::text_member(alias, "name");
      const auto as = json::text_member(alias, "asname");
      // An alias that binds a different name is ignored, while "import name as name" still counts.
      if (imported == "*") starred.emplace_back(*from);
      else if (imported == name && (!as || *as == name)) named.emplace_back(*from);
    }
  }
  named.insert(named.end(), starred.begin(), starred.end());
  return named;
}

} // namespace

std::optional<std::string> package_successor(CallContext& ctx, const std::string& module_file,
                                             std::string_view name) {
  // Only a path ending in .py can have a package beside it: a/b.py maps to the directory a/b.
  if (!module_file.ends_with(".py")) return std::nullopt;
  const std::string package_dir = module_file.substr(0, module_file.size() - 3);
  const std::string init = package_dir + "/__init__.py";
  if (!is_file(init)) return std::nullopt;
  const auto& tree = ctx.file_tree(init);
  if (!tree) return std::nullopt;
  // A definition directly in __init__ takes priority over any of its imports.
  if (defines_at_top(**tree, name)) return init;
  for (const auto& sub : import_sources(**tree, name)) {
    const auto file = submodule_file(package_dir, sub);
    if (!file) continue;
    const auto& sub_tree = ctx.file_tree(*file);
    // Only a top-level definition in the submodule counts; a name that the submodule itself only
    // re-exports is not followed any further.
    if (sub_tree && defines_at_top(**sub_tree, name)) return file;
  }
  return std::nullopt;
}

} // namespace ostrel::audits::impact
