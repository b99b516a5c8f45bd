/*
 * Builds an outline of a Python file from its parsed tree. It lists the top-level classes, with
 * their methods and nested classes, and the top-level functions. Each entry has a line span,
 * decorators and the first docstring line, and functions also carry a numbered source excerpt.
 * Only direct bodies are scanned, so a function or class defined inside a function, or under a
 * module-level if, does not appear. file_outline reads the text and tree through the call context;
 * outline_of_tree works on any tree given with its source.
 */
#include "analyzers/file_outline.h"

#include "ast/lines.h"
#include "ast/node.h"

#include <optional>
#include <string_view>
#include <vector>

namespace ostrel::analyzers {
namespace {

using json::Value;

// A function longer than this gets only its first 80 lines, and the entry is flagged as truncated.
constexpr size_t kExcerptLines = 80;

// The lines are views into the source text passed to outline_of_tree, which must outlive the
// outline building.
struct Source {
  std::vector<std::string_view> lines;
};

/// "@" + each decorator's text, or each base's text; empty texts left out.
Value segments(const Source& src, const Value& node, std::string_view key, std::string_view prefix) {
  Value out = Value::array();
  if (const auto* items = json::array_member(node, key)) {
    for (const auto& item : *items) {
      const std::string text = ast::node_span_text(src.lines, item);
      const std::string_view trimmed = ast::trim(text);
      if (trimmed.empty()) continue;
      std::string piece(prefix);
      piece.append(trimmed);
      out.push_back(std::move(piece));
    }
  }
  return out;
}

/// The first non-blank line of the docstring, trimmed; null when there is none.
Value first_docstring_line(const Value& node) {
  const auto* body = json::array_member(node, "body");
  if (body == nullptr || body->empty()) return nullptr;
  const Value& first = body->front();
  // Only a first statement that is an expression statement counts; a string later in the body is
  // ignored.
  if (ast::node_type(first) != "Expr") return nullptr;
  const Value* value = json::member(first, "value");
  if (value == nullptr) return nullptr;
  std::optional<std::string_view> text;
  const auto type = ast::node_type(*value);
  if (ast::is_ellipsis_constant(*value)) return nullptr; // a stub body, not a docstring
  // Newer trees keep the text in a Constant's "value", older Str nodes in "s".
  if (type == "Constant") text = json::text_member(*value, "value");
  else if (type == "Str") text = json::text_member(*value, "s");
  if (!text) return nullptr;
  // A docstring starting with a newline, such as "\n    Summary.\n", gives "Summary.".
  for (const auto line : ast::split_lines(*text)) {
    const auto trimmed = ast::trim(line);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  return nullptr;
}

int64_t line_of(const Value& node) { return json::int_member(node, "lineno").value_or(0); }

int64_t end_line_of(const Value& node, int64_t line) {
  return json::int_member(node, "end_lineno").value_or(line);
}

Value name_of(const Value& node) {
  return std::string(json::text_member(node, "name").value_or("unknown"));
}

Value function_outline(const Source& src, const Value& node, const Value& class_name) {
  const int64_t line = line_of(node);
  const int64_t end_line = end_line_of(node, line);
  std::string excerpt;
  bool truncated = false;
  if (line > 0) {
    const int64_t last = std::min<int64_t>(end_line, static_cast<int64_t>(src.lines.size()));
    const int64_t span = std::max<int64_t>(last - line + 1, 0);
    const auto count = static_cast<size_t>(std::min<int64_t>(span, kExcerptLines));
    // The 1-based line number becomes a 0-based index.
    excerpt = ast::numbered_lines(src.lines, static_cast<size_t>(line - 1), count);
    truncated = span > static_cast<int64_t>(kExcerptLines);
  }
  Value out = Value::object();
  out["name"] = name_of(node);
  out["class"] = class_name;
  out["line"] = line;
  out["end_line"] = end_line;
  out["is_async"] = ast::node_type(node) == "AsyncFunctionDef";
  out["decorators"] = segments(src, node, "decorator_list", "@");
  out["docstring"] = first_docstring_line(node);
  out["source_code"] = std::move(excerpt);
  out["source_code_truncated"] = truncated;
  return out;
}

Value class_outline(const Source& src, const Value& node) {
  Value methods = Value::array();
  Value nested = Value::array();
  // A class without a name gets "unknown" in its own "name" field, but its methods get null as
  // "class".
  Value class_name = nullptr;
  if (auto name = json::text_member(node, "name")) class_name = std::string(*name);
  if (const auto* body = json::array_member(node, "body")) {
    for (const auto& child : *body) {
      // Methods of a nested class carry only that nested class's own name as their class.
      if (ast::is_function_node(child)) methods.push_back(function_outline(src, child, class_name));
      else if (ast::is_class_node(child)) nested.push_back(class_outline(src, child));
    }
  }
  const int64_t line = line_of(node);
  Value out = Value::object();
  out["name"] = name_of(node);
  out["line"] = line;
  out["end_line"] = end_line_of(node, line);
  out["bases"] = segments(src, node, "bases", "");
  out["decorators"] = segments(src, node, "decorator_list", "@");
  out["docstring"] = first_docstring_line(node);
  out["methods"] = std::move(methods);
  out["nested_classes"] = std::move(nested);
  return out;
}

} // namespace

Value outline_of_tree(const Value& module, std::string_view source) {
  const Source src{ast::split_lines(source)};
  Value classes = Value::array();
  Value functions = Value::array();
  if (const auto* body = json::array_member(module, "body")) {
    for (const auto& child : *body) {
      if (ast::is_class_node(child)) classes.push_back(class_outline(src, child));
      else if (ast::is_function_node(child)) functions.push_back(function_outline(src, child, nullptr));
    }
  }
  Value out = Value::object();
  out["classes"] = std::move(classes);
  out["functions"] = std::move(functions);
  return out;
}

Result<Value> file_outline(CallContext& ctx, const std::string& file_path) {
  // A read failure passes on its error unchanged; only a parse failure is prefixed with "Failed to
  // parse AST: ".
  const auto& text = ctx.file_text(file_path);
  if (!text) return fail(text.error());
  const auto& tree = ctx.file_tree(file_path);
  if (!tree) return fail(tree.error().prefixed("Failed to parse AST: "));
  return outline_of_tree(**tree, **text);
}

} // namespace ostrel::analyzers
