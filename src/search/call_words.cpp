#include "search/call_words.h"

#include "search/byte_scan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ostrel::search {

namespace {

constexpr bool word_byte(unsigned c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

/// word_byte as a table: it is asked for every byte of every called name of a project.
constexpr auto kWordBytes = [] {
  std::array<bool, 256> table{};
  for (unsigned c = 0; c < 256; ++c) table[c] = word_byte(c);
  return table;
}();

bool is_word_byte(unsigned char c) { return kWordBytes[c]; }

/// Every byte that `\s` matches, and the vertical tab (a wider skip only adds names).
bool is_space_byte(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

/// A hash of a word from its length and its last eight bytes at most (names that differ only
/// further ahead collide, which only adds a "maybe"). `tail` holds those bytes, the first
/// lowest.
uint64_t mix_word(uint64_t tail, size_t length) {
  uint64_t h = (tail ^ (uint64_t{length} << 56)) * 0x9E3779B97F4A7C15ull;
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 32;
  return h;
}

uint64_t hash_word(std::string_view word) {
  const size_t k = std::min<size_t>(8, word.size());
  uint64_t tail = 0;
  for (size_t j = 0; j < k; ++j)
    tail |= uint64_t{static_cast<unsigned char>(word[word.size() - k + j])} << (8 * j);
  return mix_word(tail, word.size());
}

/// hash_word of text[start, end), with one load where eight bytes precede `end`.
uint64_t hash_word_at(std::string_view text, size_t start, size_t end) {
  const size_t length = end - start;
  if (end < 8) return hash_word(text.substr(start, length));
  uint64_t tail;
  std::memcpy(&tail, text.data() + end - 8, 8);
  if constexpr (std::endian::native != std::endian::little)
    return hash_word(text.substr(start, length));
  if (length < 8) tail >>= 8 * (8 - length);
  return mix_word(tail, length);
}

/// Bits per call (names repeat, so per distinct name there are more): at most about one false
/// "maybe" in twenty with two probes, and no sorting of names to size the filter exactly.
constexpr size_t kBitsPerCall = 8;

void set_bits(std::vector<uint64_t>& bits, uint64_t h) {
  const size_t size = bits.size() * 64;
  for (const uint64_t probe : {h, h >> 32 | h << 32}) {
    const size_t bit = probe & (size - 1);
    bits[bit / 64] |= uint64_t{1} << (bit % 64);
  }
}

} // namespace

bool CallWords::is_word(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return is_word_byte(static_cast<unsigned char>(c));
  });
}

CallWords CallWords::of(std::string_view text) {
  CallWords words;
  const size_t parens = count_byte(text, '(');
  if (parens == 0) return words;
  words.bits_.assign(std::bit_ceil(std::max<size_t>(64, parens * kBitsPerCall)) / 64, 0);
  const char* data = text.data();
  auto note = [&](size_t paren) {
    size_t end = paren;
    while (end > 0 && is_space_byte(static_cast<unsigned char>(data[end - 1]))) --end;
    size_t start = end;
    while (start > 0 && is_word_byte(static_cast<unsigned char>(data[start - 1]))) --start;
    if (start < end) set_bits(words.bits_, hash_word_at(text, start, end));
  };
  size_t i = 0;
#if defined(__SSE2__)
  const __m128i open = _mm_set1_epi8('(');
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, open)));
    while (mask != 0) {
      note(i + static_cast<size_t>(__builtin_ctz(mask)));
      mask &= mask - 1;
    }
  }
#endif
  for (; i < text.size(); ++i)
    if (data[i] == '(') note(i);
  return words;
}

bool CallWords::may_call(std::string_view name) const {
  if (!is_word(name)) return true;
  if (bits_.empty()) return false;
  const size_t bits = bits_.size() * 64;
  const uint64_t h = hash_word(name);
  for (const uint64_t probe : {h, h >> 32 | h << 32}) {
    const size_t bit = probe & (bits - 1);
    if ((bits_[bit / 64] & (uint64_t{1} << (bit % 64))) == 0) return false;
  }
  return true;
}

} // namespace ostrel::search
