#pragma once
// The name-based classifications of the method analyzers: a text, lower-cased, tested for
// fixed words occurring anywhere in it.

#include <algorithm>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::analyzers {

/// ASCII letters lower-cased; other bytes unchanged (the words tested are ASCII).
inline std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

/// True when one of the words occurs in `text`.
inline bool contains_any(std::string_view text, std::span<const std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view word) { return text.find(word) != text.npos; });
}

} // namespace ostrel::analyzers
