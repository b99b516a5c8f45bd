/*
 * Text-level helpers for reading a call's arguments from one source line without parsing it.
 * parenthesised_text finds one balanced group, split_top_level cuts it at top-level commas, and
 * is_literal_expr and is_plain_identifier classify the pieces. The returned views point into the
 * caller's text.
 */
#include "trace/v2/arg_text.h"

#include "ast/lines.h"
#include "trace/v2/text_scan.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace ostrel::trace {

std::optional<std::string_view> parenthesised_text(std::string_view text, size_t open) {
  if (open >= text.size() || text[open] != '(') return std::nullopt;
  int depth = 0;
  char quote = 0;
  // Example: for "f(a, (b), 'x)')" with open at 1, the ")" inside 'x)' is skipped as quoted, and
  // the result is "a, (b), 'x)'"; a backslash inside quotes skips the next character.
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return text.substr(open + 1, i - open - 1);
    }
  }
  return std::nullopt;
}

std::vector<std::string_view> split_top_level(std::string_view text) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  while (true) {
    // Clamping to the size makes the last piece run to the end of the text once no comma is left.
    const size_t end = std::min(find_top_level(text, ',', start), text.size());
    const auto piece = ast::trim(text.substr(start, end - start));
    if (!piece.empty()) pieces.push_back(piece);
    if (end == text.size()) return pieces;
    start = end + 1;
  }
}

namespace {

bool quoted_with(std::string_view t, char q) {
  return t.size() >= 2 && t.front() == q && t.back() == q;
}

bool reads_as_number(std::string_view t) {
  if (!t.empty() && (t.front() == '-' || t.front() == '+')) t.remove_prefix(1);
  // Only digits and a decimal point may lead: "inf" and "nan" are names in Python.
  if (t.empty() || !((t.front() >= '0' && t.front() <= '9') || t.front() == '.')) return false;
  double value = 0;
  // from_chars must consume the whole text, so "1e3" counts as a number but "12px" does not.
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  return ec == std::errc() && end == t.data() + t.size();
}

} // namespace

bool is_literal_expr(std::string_view text) {
  const auto t = ast::trim(text);
  if (quoted_with(t, '"') || quoted_with(t, '\'')) return true;
  static constexpr std::array<std::string_view, 6> kWords = {"None", "null", "True",
                                                             "False", "true", "false"};
  for (auto word : kWords)
    if (t == word) return true;
  if (reads_as_number(t)) return true;
  // Any text from "{" to "}" counts, such as "{}" or "{'a': x}"; the contents are not checked.
  return t.size() >= 2 && t.front() == '{' && t.back() == '}';
}

bool is_identifier_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Bytes from 0x80 up pass, so a UTF-8 name is accepted byte by byte.
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
         u == '_' || u >= 0x80;
}

bool is_plain_identifier(std::string_view text) {
  if (text.empty() || (text.front() >= '0' && text.front() <= '9')) return false;
  for (char c : text)
    if (!is_identifier_byte(c)) return false;
  return true;
}

} // namespace ostrel::trace
