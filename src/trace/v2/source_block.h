#pragma once
// Source blocks of definitions read from text: a `def` line with its header continuation and
// every following line indented deeper, as a reader of the file sees the function.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::trace {

struct SourceBlock {
  uint64_t start_line = 0; // 1-based, the definition line
  uint64_t end_line = 0;   // last non-blank line of the block
  std::string text;        // the lines joined by line feeds
};

/// The block of the definition on `def_line` (1-based): the definition line, the lines of a
/// header whose brackets are still open, then every line indented deeper than the definition
/// (blank lines included) up to the next non-blank line indented as deep or less. Trailing
/// blank lines are not part of the block. Nullopt when the line does not exist.
std::optional<SourceBlock> source_block(const std::vector<std::string_view>& lines,
                                        uint64_t def_line);

/// The line of the nearest `def` / `async def` above `line` (1-based) indented less than it;
/// nullopt when there is none.
std::optional<uint64_t> enclosing_definition_line(const std::vector<std::string_view>& lines,
                                                  uint64_t line);

/// True when the trimmed line starts with "def " or "async def ".
bool is_definition_line(std::string_view line);

} // namespace ostrel::trace
