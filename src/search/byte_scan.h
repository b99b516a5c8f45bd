#pragma once
// Vectorised byte scans over file texts: counting line feeds and finding a literal. Plain
// loops are several times slower than the rest of a search on large projects.

#include <cstddef>
#include <string_view>

namespace ostrel::search {

/// The number of occurrences of `byte` in `text`.
size_t count_byte(std::string_view text, char byte);

/// The number of line feeds in `text`.
inline size_t count_newlines(std::string_view text) { return count_byte(text, '\n'); }

/// The position of the first occurrence of `needle` (not empty) in `text` at or after `from`,
/// or std::string_view::npos.
size_t find_literal(std::string_view text, std::string_view needle, size_t from);

} // namespace ostrel::search
