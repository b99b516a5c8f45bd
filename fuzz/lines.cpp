// Line splitting, byte-offset cuts and source segments on any bytes. The first eight bytes give
// a span (line, column, end line, end column, 16 bits each, little-endian); the rest is the
// source text.
//
// Oracles: lines and cuts are pieces of the text; on UTF-8 text (what source files are once
// read) every cut and segment stays UTF-8, and trimming removes only white space from the ends.

#include "ast/lines.h"
#include "common/file_text.h"
#include "common/utf8.h"
#include "json/value.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void require(bool condition) {
  if (!condition) std::abort();
}

bool inside(std::string_view part, std::string_view whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

uint64_t u16_at(const uint8_t* data, size_t i) {
  return static_cast<uint64_t>(data[i]) | (static_cast<uint64_t>(data[i + 1]) << 8);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ostrel;
  if (size < 8) return 0;
  const uint64_t lineno = u16_at(data, 0) % 64, col = u16_at(data, 2) % 512;
  const uint64_t end_lineno = u16_at(data, 4) % 64, end_col = u16_at(data, 6) % 512;
  const std::string_view text(reinterpret_cast<const char*>(data) + 8, size - 8);
  const bool utf8 = is_valid_utf8(text);

  const auto lines = ast::split_lines(text);
  for (const std::string_view line : lines) {
    require(inside(line, text));
    require(line.find('\n') == std::string_view::npos);
    const std::string_view cut = ast::byte_slice(line, col, end_col % 2 == 0, end_col);
    require(inside(cut, line));
    if (utf8) {
      require(is_valid_utf8(cut));
      const std::string_view trimmed = ast::trim(line);
      require(inside(trimmed, line));
      require(is_valid_utf8(trimmed));
    }
  }

  const std::string span = ast::span_text(lines, lineno, col, end_lineno, end_col);
  if (utf8) require(is_valid_utf8(span));
  json::Value node = json::Value::object();
  node["lineno"] = lineno;
  node["col_offset"] = col;
  if (end_lineno % 3 != 0) node["end_lineno"] = end_lineno;
  if (end_col % 3 != 0) node["end_col_offset"] = end_col;
  const std::string node_span = ast::node_span_text(lines, node);
  if (utf8) require(is_valid_utf8(node_span));
  (void)ast::numbered_lines(lines, lineno, end_lineno);

  if (utf8) {
    for (size_t i = 0; i < text.size();) {
      char32_t cp = 0;
      const size_t length = decode_utf8_at(text, i, cp);
      require(length >= 1 && i + length <= text.size());
      std::string again;
      append_utf8(again, cp);
      require(again == text.substr(i, length));
      i += length;
    }
  }
  return 0;
}
