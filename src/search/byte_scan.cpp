/*
 * Counts occurrences of one byte and finds the first occurrence of a literal in a text. With SSE2
 * each function works through 16-byte blocks, and a plain loop or memmem then handles whatever the
 * vector loop leaves.
 */
#include "search/byte_scan.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ostrel::search {

size_t count_byte(std::string_view text, char byte) {
  const char* p = text.data();
  const size_t n = text.size();
  size_t count = 0;
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i newline = _mm_set1_epi8(byte);
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= n) {
    // Byte counters overflow after 255 blocks: add them up at least that often.
    const size_t stop = std::min(n - (n - i) % 16, i + 255 * 16);
    __m128i counters = zero;
    for (; i < stop; i += 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      // A matching lane compares as 0xFF, which is -1, so subtracting it adds one to that lane's
      // counter.
      counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(block, newline));
    }
    // Summing absolute differences against zero adds the 16 lane counters into two 64-bit halves,
    // and both halves are read below.
    const __m128i sums = _mm_sad_epu8(counters, zero);
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  for (; i < n; ++i) count += p[i] == byte;
  return count;
}

size_t find_literal(std::string_view text, std::string_view needle, size_t from) {
  const size_t n = needle.size();
  // This rejects a `from` past the end and a needle longer than the bytes that remain. Both are
  // checked before the subtraction below could wrap.
  if (from > text.size() || text.size() - from < n) return std::string_view::npos;
  const char* p = text.data();
  size_t i = from;
#if defined(__SSE2__)
  // Candidates are the positions where both the needle's first and last bytes fit; only they
  // are compared in full.
  if (n >= 2) {
    const __m128i first = _mm_set1_epi8(needle.front());
    const __m128i last = _mm_set1_epi8(needle.back());
    // The loop condition keeps the second load, at p + i + n - 1, inside the text.
    for (; i + n - 1 + 16 <= text.size(); i += 16) {
      const __m128i at_first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      const __m128i at_last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + n - 1));
      auto mask = static_cast<unsigned>(_mm_movemask_epi8(
          _mm_and_si128(_mm_cmpeq_epi8(at_first, first), _mm_cmpeq_epi8(at_last, last))));
      while (mask != 0) {
        const unsigned bit = static_cast<unsigned>(__builtin_ctz(mask));
        // The first and last bytes already match, so only the middle n - 2 bytes are compared. The
        // lowest set bit comes first, which returns the leftmost match in the block.
        if (std::memcmp(p + i + bit + 1, needle.data() + 1, n - 2) == 0) return i + bit;
        mask &= mask - 1;
      }
    }
  }
#endif
  // memmem resumes at `i`. That covers one-byte needles, builds without SSE2, and the positions
  // the vector loop could not reach.
  const void* found = ::memmem(p + i, text.size() - i, needle.data(), n);
  return found ? static_cast<size_t>(static_cast<const char*>(found) - p) : std::string_view::npos;
}

} // namespace ostrel::search
