/*
 * Scans text for identifiers and splits argument texts. add_identifiers decodes UTF-8 code points
 * and collects maximal runs of underscores and Unicode alphanumerics, dropping the runs that start
 * with an ASCII digit. find_top_level tracks quotes and bracket depth, so split_keyword cuts
 * "name=value" only at an "=" outside them.
 */
#include "trace/v2/text_scan.h"

#include "common/unicode_alnum.h"
#include "common/utf8.h"

namespace ostrel::trace {

void add_identifiers(std::string_view text, std::set<std::string>& out) {
  size_t i = 0;
  while (i < text.size()) {
    char32_t cp = 0;
    size_t length = decode_utf8_at(text, i, cp);
    // A zero length is taken as one byte, so the scan always advances, even over bytes that do not
    // decode.
    if (length == 0) length = 1;
    if (cp != U'_' && !is_unicode_alphanumeric(cp)) {
      i += length;
      continue;
    }
    const size_t start = i;
    // Only ASCII digits mark a number: "2y" is consumed as one run and dropped whole, so y is not
    // reported.
    const bool digit_led = cp >= U'0' && cp <= U'9';
    while (i < text.size()) {
      size_t n = decode_utf8_at(text, i, cp);
      if (n == 0) n = 1;
      if (cp != U'_' && !is_unicode_alphanumeric(cp)) break;
      i += n;
    }
    if (!digit_led) out.emplace(text.substr(start, i - start));
  }
}

std::vector<std::string> identifiers(std::string_view text) {
  std::set<std::string> found;
  add_identifiers(text, found);
  return {found.begin(), found.end()};
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == text.npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

size_t find_top_level(std::string_view text, char wanted, size_t from) {
  char quote = 0;
  int depth = 0;
  for (size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      // Inside quotes a backslash skips the next byte, so an escaped quote does not end the
      // string.
      if (c == '\\') ++i;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == wanted && depth == 0) return i;
    switch (c) {
    case '"':
    case '\'': quote = c; break;
    case '(':
    case '[':
    case '{': ++depth; break;
    case ')':
    case ']':
    // An unmatched closer makes the depth negative; later matches count as top level again only
    // once openers bring it back to zero.
    case '}': --depth; break;
    default: break;
    }
  }
  return std::string_view::npos;
}

std::optional<std::pair<std::string, std::string>> split_keyword(std::string_view text) {
  const size_t i = find_top_level(text, '=');
  if (i == std::string_view::npos) return std::nullopt;
  const auto name = trim(text.substr(0, i));
  const auto value = trim(text.substr(i + 1));
  if (name.empty() || value.empty()) return std::nullopt;
  return std::pair{std::string(name), std::string(value)};
}

} // namespace ostrel::trace
