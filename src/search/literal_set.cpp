#include "search/literal_set.h"

#include "search/byte_scan.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define OSTREL_HAVE_TEDDY 1
#endif

namespace ostrel::search {

namespace {
constexpr size_t kBuckets = 8;
constexpr size_t kFingerprint = LiteralSet::kMinLength;

/// The first kFingerprint bytes as a number that orders as the bytes do.
uint32_t prefix_key(const char* at) {
  uint32_t key = 0;
  for (size_t k = 0; k < kFingerprint; ++k) key = key << 8 | static_cast<uint8_t>(at[k]);
  return key;
}

/// Above this many literals the Teddy buckets, eight of them, each accept most positions of a
/// text: the hashed filter takes over.
constexpr size_t kTeddyMost = 32;

uint32_t hashed(uint32_t key) { return (key * 2654435761u) >> 16; }
} // namespace

LiteralSet::LiteralSet(std::vector<std::string> literals)
    : literals_(std::move(literals)), buckets_(kBuckets), keys_(kBuckets) {
  // Literals with like beginnings share a bucket: a bucket's filter accepts any mix of its
  // literals' nibbles, so buckets of unlike literals would let through most positions of a
  // text (many literals in one pass: a name per class the target's file mentions), each then
  // compared with every literal of the bucket.
  std::vector<uint32_t> order(literals_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return prefix_key(literals_[a].data()) < prefix_key(literals_[b].data());
  });
  for (size_t rank = 0; rank < order.size(); ++rank) {
    const uint32_t i = order[rank];
    const size_t bucket = rank * kBuckets / order.size();
    buckets_[bucket].push_back(static_cast<uint32_t>(i));
    keys_[bucket].push_back(prefix_key(literals_[i].data()));
    for (size_t k = 0; k < kFingerprint; ++k) {
      const auto byte = static_cast<uint8_t>(literals_[i][k]);
      low_[k][byte & 0xF] |= static_cast<uint8_t>(1u << bucket);
      high_[k][byte >> 4] |= static_cast<uint8_t>(1u << bucket);
    }
  }
  by_key_ = order;
  for (const uint32_t i : order) {
    const uint32_t key = prefix_key(literals_[i].data());
    sorted_keys_.push_back(key);
    const uint32_t bit = hashed(key);
    key_bits_[bit / 64] |= uint64_t{1} << (bit % 64);
  }
  use_hashed_ = literals_.size() > kTeddyMost;
#if defined(OSTREL_HAVE_TEDDY)
  // One literal is found as fast by the plain byte search.
  use_teddy_ = literals_.size() > 1 && __builtin_cpu_supports("ssse3");
#endif
}

void LiteralSet::find_hashed(std::string_view text, std::vector<char>& found) const {
  size_t missing = 0;
  for (size_t i = 0; i < literals_.size(); ++i) missing += !found[i];
  if (missing == 0 || text.size() < kFingerprint) return;
  const auto* p = reinterpret_cast<const uint8_t*>(text.data());
  uint32_t key = 0;
  for (size_t k = 0; k + 1 < kFingerprint; ++k) key = key << 8 | p[k];
  for (size_t at = 0; at + kFingerprint <= text.size(); ++at) {
    key = (key << 8 | p[at + kFingerprint - 1]) & 0xFFFFFF;
    const uint32_t bit = hashed(key);
    if ((key_bits_[bit / 64] >> (bit % 64) & 1) == 0) continue;
    for (auto it = std::lower_bound(sorted_keys_.begin(), sorted_keys_.end(), key);
         it != sorted_keys_.end() && *it == key; ++it) {
      const uint32_t i = by_key_[static_cast<size_t>(it - sorted_keys_.begin())];
      const std::string& literal = literals_[i];
      if (found[i] || text.size() - at < literal.size() ||
          std::memcmp(text.data() + at, literal.data(), literal.size()) != 0)
        continue;
      found[i] = 1;
      if (--missing == 0) return;
    }
  }
}

void LiteralSet::find_present(std::string_view text, std::vector<char>& found) const {
  if (literals_.empty()) return;
  if (use_hashed_) find_hashed(text, found);
  else if (use_teddy_) find_teddy(text, found);
  else find_each(text, found);
}

void LiteralSet::find_each(std::string_view text, std::vector<char>& found) const {
  for (size_t i = 0; i < literals_.size(); ++i) {
    if (!found[i] && find_literal(text, literals_[i], 0) != std::string_view::npos)
      found[i] = 1;
  }
}

unsigned LiteralSet::confirm(std::string_view text, size_t at, unsigned buckets,
                             std::vector<char>& found, size_t& missing,
                             std::span<size_t> unfound) const {
  // Only the literals that begin as the text at `at` does: those of the bucket with that key.
  const uint32_t key = prefix_key(text.data() + at);
  unsigned live = 0;
  while (buckets != 0) {
    const unsigned bucket = static_cast<unsigned>(__builtin_ctz(buckets));
    buckets &= buckets - 1;
    const auto& keys = keys_[bucket];
    for (auto it = std::lower_bound(keys.begin(), keys.end(), key);
         it != keys.end() && *it == key; ++it) {
      const uint32_t i = buckets_[bucket][static_cast<size_t>(it - keys.begin())];
      if (found[i]) continue;
      const std::string& literal = literals_[i];
      if (text.size() - at >= literal.size() &&
          std::memcmp(text.data() + at, literal.data(), literal.size()) == 0) {
        found[i] = 1;
        --missing;
        --unfound[bucket];
      }
    }
    if (unfound[bucket] != 0) live |= 1u << bucket;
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
  std::array<size_t, kBuckets> unfound{};
  for (size_t b = 0; b < kBuckets; ++b) {
    for (const uint32_t i : buckets_[b]) unfound[b] += !found[i];
    if (unfound[b] != 0) live |= 1u << b;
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
      live &= confirm(text, i + lane, candidates, found, missing, unfound) | ~candidates;
    }
  }
  // The tail, too short for a block: every position against the buckets still live.
  for (; missing != 0 && i + kFingerprint <= n; ++i)
    live &= confirm(text, i, live, found, missing, unfound) | ~live;
}
#else
void LiteralSet::find_teddy(std::string_view text, std::vector<char>& found) const {
  find_each(text, found);
}
#endif

} // namespace ostrel::search
