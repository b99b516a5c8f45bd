#pragma once
// Steps shared by the tree-based analyzers: the file's text and tree from the call context,
// the target function node, and the source text of a node.

#include "analyzers/analyzer.h"
#include "ast/locate.h"
#include "json/value.h"

#include <string>
#include <string_view>
#include <vector>

namespace ostrel::analyzers {

/// Text, lines and tree of the target file, all owned by the call context.
struct ParsedFile {
  SharedText text;
  SharedTree tree;
  std::vector<std::string_view> lines; // views into *text
};

/// Reads and parses the file through the context. Errors: the read error's text unchanged, or
/// "Failed to parse AST: " + the bridge's text (pass `prefix_parse_error = false` for the
/// analyzers that report the bridge's text alone).
Result<ParsedFile> parse_target_file(CallContext& ctx, const std::string& file_path,
                                     bool prefix_parse_error = true);

/// The target method as ast::locate_target finds it. Null when the class or the method is
/// not found; `class_found` tells which.
const json::Value* find_method_node(const json::Value& module, const Target& target,
                                    bool* class_found = nullptr,
                                    ast::Descent descent = ast::Descent::body);

/// Source text of a node from its position attributes, cut at the tree's (byte) column
/// offsets, trimmed; `fallback` when the node has no start line or the line does not exist.
std::string node_source_text(const std::vector<std::string_view>& lines, const json::Value& node,
                             std::string_view fallback = {});

} // namespace ostrel::analyzers
