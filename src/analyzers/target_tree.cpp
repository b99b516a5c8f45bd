/*
 * Front end shared by the tree-based analyzers: reads and parses the target file through the call
 * context, locates the target function, and cuts a node's source text out of the split lines.
 */
#include "analyzers/target_tree.h"

#include "ast/lines.h"
#include "ast/locate.h"
#include "ast/node.h"

namespace ostrel::analyzers {

Result<ParsedFile> parse_target_file(CallContext& ctx, const std::string& file_path,
                                     bool prefix_parse_error) {
  const auto& text = ctx.file_text(file_path);
  // The read is checked first, so an unreadable file reports its read error, never a parse error.
  if (!text) return fail(text.error());
  const auto& tree = ctx.file_tree(file_path);
  if (!tree) {
    return fail(prefix_parse_error ? tree.error().prefixed("Failed to parse AST: ")
                                   : tree.error());
  }
  return ParsedFile{*text, *tree, ast::split_lines(**text)};
}

const json::Value* find_method_node(const json::Value& module, const Target& target,
                                    bool* class_found, ast::Descent descent) {
  const auto nodes = ast::locate_target(module, target.method_name, target.class_name, descent);
  if (class_found) *class_found = nodes.class_found;
  return nodes.function;
}

std::string node_source_text(const std::vector<std::string_view>& lines, const json::Value& node,
                             std::string_view fallback) {
  const uint64_t lineno = json::uint_member(node, "lineno").value_or(0);
  // lineno counts from 1, so 0 means the attribute is absent; a file of three lines with lineno 4
  // also falls back.
  if (lineno == 0 || lines.size() < lineno) return std::string(fallback);
  return std::string(ast::trim(ast::node_span_text(lines, node)));
}

} // namespace ostrel::analyzers
