/*
 * Scores how alike two names are as the Jaccard ratio of their distinct code points, decoded from
 * UTF-8.
 */
#include "audits/impact/name_similarity.h"

#include "common/utf8.h"

#include <algorithm>
#include <iterator>
#include <set>

namespace ostrel::audits::impact {
namespace {

std::set<char32_t> characters(std::string_view text) {
  std::set<char32_t> out;
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    // decode_utf8_at returns the number of bytes it consumed, which moves i past each code point.
    i += decode_utf8_at(text, i, cp);
    out.insert(cp);
  }
  return out;
}

} // namespace

float name_similarity(std::string_view a, std::string_view b) {
  const auto ca = characters(a), cb = characters(b);
  std::set<char32_t> either;
  std::set_union(ca.begin(), ca.end(), cb.begin(), cb.end(), std::inserter(either, either.end()));
  if (either.empty()) return 0.0f;
  size_t both = 0;
  // For example, "abc" and "abd" share a and b among four distinct characters, so the score is 2/4
  // = 0.5.
  for (char32_t c : ca) both += cb.contains(c) ? 1 : 0;
  return static_cast<float>(both) / static_cast<float>(either.size());
}

} // namespace ostrel::audits::impact
