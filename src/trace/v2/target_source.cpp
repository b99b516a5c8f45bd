/*
 * Reads the target method's source through the call context: load_target_source takes the file's
 * text and parsed tree, splits the text into lines and finds the method's node, and method_lines
 * cuts the lines from that node's lineno through its end_lineno.
 */
#include "trace/v2/target_source.h"

#include "analyzers/target_tree.h"
#include "ast/lines.h"

namespace ostrel::trace {

std::span<const std::string_view> TargetSource::method_lines() const {
  if (def_line == 0 || def_line > file_lines.size() || end_line < def_line) return {};
  const uint64_t last = std::min<uint64_t>(end_line, file_lines.size());
  return std::span(file_lines).subspan(def_line - 1, last - def_line + 1);
}

TargetSource load_target_source(CallContext& ctx, const analyzers::Target& target) {
  TargetSource source;
  const auto& text = ctx.file_text(target.file_path);
  if (!text) return source;
  const auto& tree = ctx.file_tree(target.file_path);
  if (!tree) return source;
  source.text = *text;
  source.tree = *tree;
  source.file_lines = ast::split_lines(*source.text);
  source.node = analyzers::find_method_node(*source.tree, target);
  if (source.node != nullptr) {
    source.def_line = json::uint_member(*source.node, "lineno").value_or(0);
    // A node without end_lineno counts as ending on its def line, so the method spans that one
    // line.
    source.end_line = json::uint_member(*source.node, "end_lineno").value_or(source.def_line);
  }
  return source;
}

} // namespace ostrel::trace
