/*
 * Finds the user types named in the target's annotations and the class definition for each in the
 * project. type_references_searches turns the same type names into class-header search patterns
 * ahead of time for the search plan. type_references asks files_with_definition_lines for
 * candidate files per name, index-aligned with the names, and parses them in order until one has a
 * top-level class of that name. Names with no class found are absent from the result.
 */
#include "analyzers/type_references.h"

#include "analyzers/definition_search.h"
#include "analyzers/target_tree.h"
#include "ast/node.h"

#include <algorithm>
#include <array>
#include <map>
#include <set>

namespace ostrel::analyzers {
namespace {
// Regex text framing each type name in a class-header search; the suffix accepts a colon or an
// opening parenthesis after optional whitespace.
constexpr std::string_view kClassPrefix = "class\\s+";
constexpr std::string_view kClassSuffix = "\\s*[:\\(]";
} // namespace

namespace {

using json::Value;

// The cap counts kept names only, because referenced_types pushes a name only after it passes the
// filter.
constexpr size_t kMaxTypes = 10;

// Matched exactly, so qualified names keep their base: `typing.Optional[Foo]` collects Optional,
// typing and Foo, and typing and Foo survive the filter.
constexpr std::array<std::string_view, 21> kNotUserTypes = {
    "str",  "int",   "float",    "bool",     "list",     "dict",    "set",
    "tuple", "None", "Any",      "Optional", "List",     "Dict",    "Set",
    "Tuple", "Union", "Callable", "Type",    "Sequence", "Mapping", "Iterable"};

/// Every name an annotation mentions: through subscripts, attributes, `|` unions and tuples.
void collect_type_names(const Value* node, std::set<std::string>& names) {
  if (node == nullptr) return;
  // Other node kinds, including quoted forward references held in Constant nodes, add nothing.
  const auto type = ast::node_type(*node);
  if (type == "Name") {
    if (auto id = json::text_member(*node, "id")) names.emplace(*id);
  } else if (type == "Subscript") {
    collect_type_names(json::member(*node, "value"), names);
    collect_type_names(json::member(*node, "slice"), names);
  } else if (type == "Attribute") {
    if (auto attr = json::text_member(*node, "attr")) names.emplace(*attr);
    collect_type_names(json::member(*node, "value"), names);
  } else if (type == "BinOp") {
    collect_type_names(json::member(*node, "left"), names);
    collect_type_names(json::member(*node, "right"), names);
  } else if (type == "Tuple") {
    if (const auto* elts = json::array_member(*node, "elts")) {
      for (const auto& element : *elts) collect_type_names(&element, names);
    }
  }
}

/// The user types of the parameters' and the return's annotations, sorted, at most ten.
std::vector<std::string> referenced_types(const Value& method) {
  std::set<std::string> names;
  if (const Value* arguments = json::member(method, "args")) {
    // Only ordinary parameters are read; positional-only, keyword-only, *args and **kwargs
    // annotations are not.
    if (const auto* args = json::array_member(*arguments, "args")) {
      for (const auto& arg : *args) collect_type_names(json::member(arg, "annotation"), names);
    }
  }
  collect_type_names(json::member(method, "returns"), names);
  std::vector<std::string> out;
  // The set is sorted, so the ten kept are the first ten user names in sort order.
  for (const auto& name : names) {
    if (out.size() == kMaxTypes) break;
    if (std::find(kNotUserTypes.begin(), kNotUserTypes.end(), name) == kNotUserTypes.end())
      out.push_back(name);
  }
  return out;
}

// Fields are the class-level annotated plain names, written as "name: annotation"; plain
// assignments are not listed. The docstring is set only when the first body statement is an
// expression of a constant that text_member reads as text.
ClassInfo class_info(const ParsedFile& file, const std::string& path, const Value& node) {
  ClassInfo info;
  info.file = path;
  info.line = json::uint_member(node, "lineno").value_or(0);
  if (const auto* bases = json::array_member(node, "bases")) {
    for (const auto& base : *bases) info.bases.push_back(node_source_text(file.lines, base));
  }
  const auto* body = json::array_member(node, "body");
  if (body == nullptr) return info;
  for (const auto& statement : *body) {
    if (ast::node_type(statement) != "AnnAssign") continue;
    const Value* target = json::member(statement, "target");
    if (target == nullptr || ast::node_type(*target) != "Name") continue;
    std::string field(json::text_member(*target, "id").value_or(""));
    const Value* annotation = json::member(statement, "annotation");
    if (annotation != nullptr && !annotation->is_null())
      field.append(": ").append(node_source_text(file.lines, *annotation));
    info.fields.push_back(std::move(field));
  }
  if (!body->empty() && ast::node_type(body->front()) == "Expr") {
    const Value* value = json::member(body->front(), "value");
    if (value != nullptr && ast::node_type(*value) == "Constant") {
      if (auto text = json::text_member(*value, "value")) info.docstring = std::string(*text);
    }
  }
  return info;
}

/// The first top-level class of that name in the files, in search order.
std::optional<ClassInfo> find_class_definition(CallContext& ctx, const Target& target,
                                               const std::string& name,
                                               const std::vector<std::string>& files) {
  for (const auto& path : files) {
    // A file that cannot be parsed is skipped rather than failing the lookup; only module-level
    // statements are examined, so nested classes are not found.
    const auto file = parse_searched_file(ctx, path, target);
    if (!file) continue;
    const auto* body = json::array_member(*file->tree, "body");
    if (body == nullptr) continue;
    for (const auto& statement : *body) {
      if (ast::is_class_node(statement) && ast::is_named(statement, name))
        return class_info(*file, path, statement);
    }
  }
  return std::nullopt;
}

} // namespace

std::vector<PlannedSearch> type_references_searches(CallContext& ctx, const Target& target) {
  auto file = parse_target_file(ctx, target.file_path);
  // Any failure gives an empty plan; type_references then meets and reports the same failure
  // itself.
  if (!file) return {};
  const Value* method = find_method_node(*file->tree, target);
  if (method == nullptr) return {};
  std::vector<PlannedSearch> searches;
  for (auto& pattern : definition_patterns(referenced_types(*method), kClassPrefix, kClassSuffix))
    searches.push_back({target.project_root, "*.py", std::move(pattern)});
  return searches;
}

Result<Value> type_references(CallContext& ctx, const Target& target) {
  auto file = parse_target_file(ctx, target.file_path);
  if (!file) return fail(file.error());
  const Value* method = find_method_node(*file->tree, target);
  if (method == nullptr) return Value::object();
  const auto names = referenced_types(*method);
  const auto files = files_with_definition_lines(ctx, target, names, kClassPrefix, kClassSuffix);
  std::map<std::string, ClassInfo> found;
  // files[i] holds the candidates for names[i]; std::map orders the output by type name.
  for (size_t i = 0; i < names.size(); ++i) {
    if (auto info = find_class_definition(ctx, target, names[i], files[i]))
      found.emplace(names[i], std::move(*info));
  }
  return json::to_value(found);
}

} // namespace ostrel::analyzers
