#include "search/literal_set.h"

#include "search/byte_scan.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OSTREL_HAVE_TEDDY 1
#endif

namespace ostrel::search {

namespace {
constexpr size_t kBuckets = 8;
constexpr size_t kFingerprint = LiteralSet::kMinLength;
} // namespace

LiteralSet::LiteralSet(std::vector<std::string> literals)
    : literals_(std::move(literals)), buckets_(kBuckets) {
  for (size_t i = 0; i < literals_.size(); ++i) {
    const size_t bucket = i % kBuckets;
    buckets_[bucket].push_back(static_cast<uint32_t>(i));
    for (size_t k = 0; k < kFingerprint; ++k) {
      const auto byte = static_cast<uint8_t>(literals_[i][k]);
      low_[k][byte & 0xF] |= static_cast<uint8_t>(1u << bucket);
      high_[k][byte >> 4] |= static_cast<uint8_t>(1u << bucket);
    }
  }
#if defined(OSTREL_HAVE_TEDDY)
  // One literal is found as fast by the plain byte search.
  use_teddy_ = literals_.size() > 1 && __builtin_cpu_supports("ssse3");
#endif
}

void LiteralSet::find_present(std::string_view text, std::vector<char>& found) const {
  if (literals_.empty()) return;
  if (use_teddy_) find_teddy(text, found);
  else find_each(text, found);
}

void LiteralSet::find_each(std::string_view text, std::vector<char>& found) const {
  for (size_t i = 0; i < literals_.size(); ++i) {
    if (!found[i] && find_literal(text, literals_[i], 0) != std::string_view::npos)
      found[i] = 1;
  }
}

unsigned LiteralSet::confirm(std::string_view text, size_t at, unsigned buckets,
                             std::vector<char>& found, size_t& missing) const {
  unsigned live = 0;
  while (buckets != 0) {
    const unsigned bucket = static_cast<unsigned>(__builtin_ctz(buckets));
    buckets &= buckets - 1;
    bool left = false;
    for (const uint32_t i : buckets_[bucket]) {
      if (found[i]) continue;
      const std::string& literal = literals_[i];
      if (text.size() - at >= literal.size() && text[at] == literal[0] &&
          std::memcmp(text.data() + at, literal.data(), literal.size()) == 0) {
        found[i] = 1;
        --missing;
      } else {
        left = true;
      }
    }
    if (left) live |= 1u << bucket;
  }
  return live;
}

#if defined(OSTREL_HAVE_TEDDY)
__attribute__((target("ssse3"))) void LiteralSet::find_teddy(std::string_view text,
                                                             std::vector<char>& found) const {
  size_t missing = 0;
  for (size_t i = 0; i < literals_.size(); ++i) missing += !found[i];
  const char* p = text.data();
  const size_t n = text.size();
  const __m128i nibble = _mm_set1_epi8(0x0F);
  __m128i low[kFingerprint], high[kFingerprint];
  for (size_t k = 0; k < kFingerprint; ++k) {
    low[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(low_[k]));
    high[k] = _mm_load_si128(reinterpret_cast<const __m128i*>(high_[k]));
  }
  // Buckets whose literals have all been found stop producing candidates: a common literal
  // (a keyword) is found early and would otherwise be compared at each of its occurrences.
  unsigned live = 0;
  for (size_t b = 0; b < kBuckets; ++b) {
    for (const uint32_t i : buckets_[b])
      if (!found[i]) live |= 1u << b;
  }
  size_t i = 0;
  alignas(16) uint8_t lanes[16];
  for (; missing != 0 && i + kFingerprint - 1 + 16 <= n; i += 16) {
    __m128i hits = _mm_set1_epi8(static_cast<char>(live));
    for (size_t k = 0; k < kFingerprint; ++k) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + k));
      const __m128i lo = _mm_shuffle_epi8(low[k], _mm_and_si128(block, nibble));
      const __m128i hi =
          _mm_shuffle_epi8(high[k], _mm_and_si128(_mm_srli_epi16(block, 4), nibble));
      hits = _mm_and_si128(hits, _mm_and_si128(lo, hi));
    }
    auto mask = static_cast<unsigned>(
        ~_mm_movemask_epi8(_mm_cmpeq_epi8(hits, _mm_setzero_si128())) & 0xFFFF);
    if (mask == 0) continue;
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), hits);
    while (mask != 0) {
      const unsigned lane = static_cast<unsigned>(__builtin_ctz(mask));
      mask &= mask - 1;
      const unsigned candidates = lanes[lane] & live;
      // A bucket left with nothing to find is dropped from the candidates.
      live &= confirm(text, i + lane, candidates, found, missing) | ~candidates;
    }
  }
  // The tail, too short for a block: every position against the buckets still live.
  for (; missing != 0 && i + kFingerprint <= n; ++i)
    live &= confirm(text, i, live, found, missing) | ~live;
}
#else
void LiteralSet::find_teddy(std::string_view text, std::vector<char>& found) const {
  find_each(text, found);
}
#endif

} // namespace ostrel::search
