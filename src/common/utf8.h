#pragma once
// UTF-8 encoding and decoding of single characters.

#include <cstddef>
#include <string>
#include <string_view>

namespace ostrel {

/// Appends the UTF-8 bytes of a code point.
void append_utf8(std::string& out, char32_t cp);

/// Decodes the character that starts at byte `i` of valid UTF-8 text into `cp`; returns its
/// length in bytes (cut short at the end of the text).
size_t decode_utf8_at(std::string_view text, size_t i, char32_t& cp);

} // namespace ostrel
