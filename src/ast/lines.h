#pragma once
// Source lines and source segments.

#include "json/value.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::ast {

/// Splits at each line feed; a carriage return ending a piece is dropped; a final line feed
/// starts no extra empty line; an empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

/// The piece of `line` between two UTF-8 byte offsets, as the tree's column offsets are. The
/// start is clamped to the line, the end (when bounded) to the range from the start to the
/// line's end; both move back to the start of the character they fall in.
std::string_view byte_slice(std::string_view line, uint64_t start, bool bounded, uint64_t end);

/// Source text of the span (lineno, col) .. (end_lineno, end_col): the cut first line, whole
/// middle lines and the cut last line joined by line feeds. Lines beyond the text are skipped;
/// lineno 0 or past the end gives the empty text. Not trimmed.
std::string span_text(const std::vector<std::string_view>& lines, uint64_t lineno, uint64_t col,
                      uint64_t end_lineno, uint64_t end_col);

/// The span of a node read from its position attributes: "lineno" (0 when absent),
/// "col_offset" (0), "end_lineno" (lineno), "end_col_offset" (col_offset).
std::string node_span_text(const std::vector<std::string_view>& lines, const json::Value& node);

/// Removes leading and trailing Unicode white space.
std::string_view trim(std::string_view s);

/// Text with the source-lines convention: "N: line" for each line, joined by line feeds.
std::string numbered_lines(const std::vector<std::string_view>& lines, size_t first_index,
                           size_t count);

} // namespace ostrel::ast
