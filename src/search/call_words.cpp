#include "search/call_words.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace ostrel::search {

namespace {

bool is_word_byte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

/// Every byte that `\s` matches, and the vertical tab (a wider skip only adds names).
bool is_space_byte(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

uint64_t hash_word(std::string_view word) {
  uint64_t h = 1469598103934665603ull; // FNV-1a, then a final mix for the two bit positions
  for (const char c : word) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  h ^= h >> 29;
  h *= 0xbf58476d1ce4e5b9ull;
  h ^= h >> 32;
  return h;
}

/// Bits per distinct name: about one false "maybe" in a hundred with two probes.
constexpr size_t kBitsPerName = 16;

} // namespace

bool CallWords::is_word(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return is_word_byte(static_cast<unsigned char>(c));
  });
}

CallWords CallWords::of(std::string_view text, std::vector<uint64_t>& scratch) {
  scratch.clear();
  const char* data = text.data();
  size_t from = 0;
  while (from < text.size()) {
    const void* found = std::memchr(data + from, '(', text.size() - from);
    if (found == nullptr) break;
    const size_t paren = static_cast<size_t>(static_cast<const char*>(found) - data);
    from = paren + 1;
    size_t end = paren;
    while (end > 0 && is_space_byte(static_cast<unsigned char>(data[end - 1]))) --end;
    size_t start = end;
    while (start > 0 && is_word_byte(static_cast<unsigned char>(data[start - 1]))) --start;
    if (start < end) scratch.push_back(hash_word(text.substr(start, end - start)));
  }
  CallWords words;
  if (scratch.empty()) return words;
  std::sort(scratch.begin(), scratch.end());
  scratch.erase(std::unique(scratch.begin(), scratch.end()), scratch.end());
  const size_t bits = std::bit_ceil(std::max<size_t>(64, scratch.size() * kBitsPerName));
  words.bits_.assign(bits / 64, 0);
  for (const uint64_t h : scratch) {
    for (const uint64_t probe : {h, h >> 32 | h << 32}) {
      const size_t bit = probe & (bits - 1);
      words.bits_[bit / 64] |= uint64_t{1} << (bit % 64);
    }
  }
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
