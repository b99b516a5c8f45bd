/*
 * Splits source text into lines and cuts spans out of them using the tree's 1-based line numbers
 * and UTF-8 byte columns, moving every cut back to a character boundary. It also trims Unicode
 * white space and prints numbered lines. The returned views point into the caller's text, so that
 * text must outlive them.
 */
#include "ast/lines.h"

#include "common/utf8.h"

namespace ostrel::ast {

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // The loop stops at the text's end, so a final line feed adds no empty line: "a\nb\n" gives "a"
  // and "b".
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view piece = text.substr(start, end - start);
    if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
    lines.push_back(piece);
    if (last) break;
    start = end + 1;
  }
  return lines;
}

namespace {

size_t floor_to_char_boundary(std::string_view s, size_t i) {
  if (i >= s.size()) return s.size();
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

} // namespace

std::string_view byte_slice(std::string_view line, uint64_t start, bool bounded, uint64_t end) {
  const size_t from = floor_to_char_boundary(line, start > line.size() ? line.size() : start);
  size_t to = line.size();
  if (bounded) {
    // An end before the start collapses to an empty piece: with start 5 and end 3, to becomes 5.
    to = end < from ? from : (end > line.size() ? line.size() : end);
    to = floor_to_char_boundary(line, to);
    if (to < from) to = from;
  }
  return line.substr(from, to - from);
}

std::string span_text(const std::vector<std::string_view>& lines, uint64_t lineno, uint64_t col,
                      uint64_t end_lineno, uint64_t end_col) {
  if (lineno == 0 || lines.size() < lineno) return {};
  if (lineno == end_lineno) return std::string(byte_slice(lines[lineno - 1], col, true, end_col));
  std::string out;
  bool first_piece = true;
  // When end_lineno is below lineno, the loop never runs and the result is empty.
  for (uint64_t n = lineno; n <= end_lineno && n <= lines.size(); ++n) {
    const std::string_view line = lines[n - 1];
    std::string_view piece = line;
    if (n == lineno) piece = byte_slice(line, col, false, 0);
    else if (n == end_lineno) piece = byte_slice(line, 0, true, end_col);
    if (!first_piece) out.push_back('\n');
    first_piece = false;
    out.append(piece);
  }
  return out;
}

std::string node_span_text(const std::vector<std::string_view>& lines, const json::Value& node) {
  const uint64_t lineno = json::uint_member(node, "lineno").value_or(0);
  const uint64_t col = json::uint_member(node, "col_offset").value_or(0);
  // Missing end positions default to the start, which gives an empty single-line span.
  const uint64_t end_lineno = json::uint_member(node, "end_lineno").value_or(lineno);
  const uint64_t end_col = json::uint_member(node, "end_col_offset").value_or(col);
  return span_text(lines, lineno, col, end_lineno, end_col);
}

namespace {

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

} // namespace

std::string_view trim(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    char32_t cp;
    const size_t len = decode_utf8_at(s, begin, cp);
    if (!is_white_space(cp)) break;
    begin += len;
  }
  size_t end = s.size();
  while (end > begin) {
    // UTF-8 can only be decoded forward, so this walks back from the end to the lead byte of the
    // last character before decoding it.
    size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    char32_t cp;
    decode_utf8_at(s, start, cp);
    if (!is_white_space(cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string numbered_lines(const std::vector<std::string_view>& lines, size_t first_index,
                           size_t count) {
  std::string out;
  for (size_t i = 0; i < count && first_index + i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    // Labels are 1-based, so first_index 0 prints "1: ". A count that reaches past the last line
    // stops at the last line.
    out.append(std::to_string(first_index + i + 1));
    out.append(": ");
    out.append(lines[first_index + i]);
  }
  return out;
}

} // namespace ostrel::ast
