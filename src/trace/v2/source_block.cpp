#include "trace/v2/source_block.h"

#include "ast/lines.h"

#include <algorithm>

namespace ostrel::trace {
namespace {

size_t indentation(std::string_view line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i;
}

bool is_blank(std::string_view line) { return ast::trim(line).empty(); }

/// Bracket depth change of one line, skipping strings on the line and a trailing comment. A
/// header never holds a multi-line string, so a line-local scan is enough.
int bracket_delta(std::string_view line) {
  int delta = 0;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote != 0) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '#') break;
    if (c == '"' || c == '\'') quote = c;
    else if (c == '(' || c == '[' || c == '{') ++delta;
    else if (c == ')' || c == ']' || c == '}') --delta;
  }
  return delta;
}

} // namespace

bool is_definition_line(std::string_view line) {
  if (line.find("def ") == std::string_view::npos) return false; // most lines: no trim needed
  const auto t = ast::trim(line);
  return t.starts_with("def ") || t.starts_with("async def ");
}

std::optional<SourceBlock> source_block(const std::vector<std::string_view>& lines,
                                        uint64_t def_line) {
  if (def_line == 0 || def_line > lines.size()) return std::nullopt;
  const size_t first = def_line - 1;
  const size_t indent = indentation(lines[first]);
  // A header written over several lines (parameters one per line, the closing bracket back at
  // the definition's indentation) belongs to the block whatever its indentation.
  size_t last = first;
  int depth = bracket_delta(lines[first]);
  size_t i = first + 1;
  while (depth > 0 && i < lines.size()) {
    depth += bracket_delta(lines[i]);
    last = i++;
  }
  for (; i < lines.size(); ++i) {
    if (is_blank(lines[i])) continue;
    if (indentation(lines[i]) <= indent) break;
    last = i;
  }
  SourceBlock block{def_line, last + 1, {}};
  for (size_t k = first; k <= last; ++k) {
    if (k > first) block.text.push_back('\n');
    block.text.append(lines[k]);
  }
  return block;
}

std::optional<uint64_t> enclosing_definition_line(const std::vector<std::string_view>& lines,
                                                  uint64_t line) {
  if (line == 0 || line > lines.size()) return std::nullopt;
  const size_t indent = indentation(lines[line - 1]);
  // Nothing is indented less than module code: no definition encloses it. (The scan would
  // otherwise walk to the top of the file for each such line.)
  if (indent == 0) return std::nullopt;
  for (size_t k = line - 1; k-- > 0;) {
    // The cheap test first: most lines above are indented as deep or deeper.
    if (indentation(lines[k]) >= indent || is_blank(lines[k]) || !is_definition_line(lines[k]))
      continue;
    // The nearest such definition encloses the line only when its block reaches it: module
    // code after a function is not inside it.
    const auto block = source_block(lines, k + 1);
    if (block && block->end_line >= line) return k + 1;
    return std::nullopt;
  }
  return std::nullopt;
}

EnclosingDefinitions::EnclosingDefinitions(const std::vector<std::string_view>& lines)
    : lines_(lines) {
  for (size_t k = 0; k < lines.size(); ++k)
    if (is_definition_line(lines[k])) definitions_.push_back({k + 1, indentation(lines[k]), {}});
}

const SourceBlock* EnclosingDefinitions::enclosing(uint64_t line) {
  if (line == 0 || line > lines_.size()) return nullptr;
  const size_t indent = indentation(lines_[line - 1]);
  auto it = std::lower_bound(definitions_.begin(), definitions_.end(), line,
                             [](const Definition& d, uint64_t l) { return d.line < l; });
  while (it != definitions_.begin()) {
    --it;
    if (it->indentation >= indent) continue;
    if (!it->block) it->block = source_block(lines_, it->line);
    const auto& block = *it->block;
    return block && block->end_line >= line ? &*block : nullptr;
  }
  return nullptr;
}

} // namespace ostrel::trace
