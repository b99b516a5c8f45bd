/*
 * Tells whether a code point is alphanumeric: ASCII by direct comparison, anything else by binary
 * search of a sorted table of inclusive ranges.
 */
#include "common/unicode_alnum.h"

#include <algorithm>
#include <iterator>

namespace ostrel {
namespace {

struct Range {
  char32_t first;
  char32_t last;
};

// Sorted, disjoint ranges of alphanumeric code points.
constexpr Range kAlnum[] = {
#include "common/unicode_alnum_table.inc"
};

} // namespace

bool is_unicode_alphanumeric(char32_t cp) {
  if (cp < 0x80)
    return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  // Finds the first range that starts past cp; only the range before it can contain cp.
  const auto* it = std::upper_bound(std::begin(kAlnum), std::end(kAlnum), cp,
                                    [](char32_t c, const Range& r) { return c < r.first; });
  return it != std::begin(kAlnum) && cp <= std::prev(it)->last;
}

} // namespace ostrel
