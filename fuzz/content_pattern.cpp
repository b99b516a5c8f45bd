// Content patterns and their required literal on any pattern RE2 accepts and any text. The
// input is the pattern, then after the first NUL byte the text searched.
//
// Oracles: the lines the content pattern reports are exactly the lines in which the pattern,
// tried on each line alone, matches; the whole-text test agrees with RE2 on the whole text; and
// every match holds the required literal.

#include "search/content_pattern.h"
#include "search/regex.h"
#include "search/required_literal.h"

#include <re2/re2.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using namespace ostrel::search;

void require(bool condition) {
  if (!condition) std::abort();
}

/// The search convention's lines: split at LF, one CR before a LF dropped, no empty last line
/// after a final LF, none at all in an empty text.
std::vector<std::string_view> search_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    size_t content_end = end;
    if (content_end > start && text[content_end - 1] == '\r') --content_end;
    lines.push_back(text.substr(start, content_end - start));
    start = end + 1;
  }
  return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t nul = input.find('\0');
  if (nul == std::string_view::npos) return 0;
  const std::string_view pattern = input.substr(0, nul);
  const std::string_view text = input.substr(nul + 1);

  const auto regex = compile_regex(pattern);
  if (!regex) return 0; // only patterns RE2 accepts reach the search
  const std::string literal = required_literal(pattern);
  const auto compiled = ContentPattern::compile(pattern);
  require(compiled.has_value());

  std::vector<std::pair<uint64_t, std::string_view>> found;
  compiled->for_each_matching_line(text, [&](uint64_t number, std::string_view line) {
    found.emplace_back(number, line);
    return true;
  });
  std::vector<std::pair<uint64_t, std::string_view>> expected;
  const auto lines = search_lines(text);
  for (size_t i = 0; i < lines.size(); ++i) {
    re2::StringPiece match;
    const re2::StringPiece line(lines[i].data(), lines[i].size());
    if (!(*regex)->Match(line, 0, line.size(), RE2::UNANCHORED, &match, 1)) continue;
    expected.emplace_back(i + 1, lines[i]);
    if (!literal.empty())
      require(std::string_view(match.data(), match.size()).find(literal) !=
              std::string_view::npos);
  }
  require(found == expected);
  require(compiled->matches_text(text) == matches_anywhere(**regex, text));
  (void)first_chars(text, size % 7);
  return 0;
}
