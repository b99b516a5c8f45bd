#pragma once
// One line found by a content search.

#include <cstddef>
#include <cstdint>
#include <string>

namespace ostrel::search {

/// One matching line.
struct SearchMatch {
  std::string file;    // the walked path as text (invalid UTF-8 replaced by U+FFFD)
  uint64_t line = 0;   // 1-based
  std::string content; // the line without its terminator, cut to its first 200 characters
};

/// How many characters of a matching line a SearchMatch keeps.
inline constexpr size_t kMatchContentChars = 200;

} // namespace ostrel::search
