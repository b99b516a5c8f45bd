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

/// enclosing_definition_line and the definition's block for many lines of one file: the file's
/// definition lines are found once and each block is cut once, instead of a scan up from every
/// line (a common name is called thousands of times in one file).
class EnclosingDefinitions {
public:
  /// `lines` must outlive this object.
  explicit EnclosingDefinitions(const std::vector<std::string_view>& lines);

  /// The block of the definition that enclosing_definition_line(lines, line) names, when that
  /// block reaches `line`; null otherwise.
  const SourceBlock* enclosing(uint64_t line);

private:
  struct Definition {
    uint64_t line = 0; // 1-based
    size_t indentation = 0;
    std::optional<std::optional<SourceBlock>> block; // cut on first use
  };
  const std::vector<std::string_view>& lines_;
  std::vector<Definition> definitions_; // in line order
};

} // namespace ostrel::trace
