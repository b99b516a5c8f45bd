#pragma once
// Which of several literals occur in a text, found in one pass over it.
//
// A pass that tests many patterns over every file of a project first asks which of their
// required literals a file holds at all: most files hold none, and a pattern whose literal is
// absent cannot match anywhere in the file. One byte search per literal would read each text
// once per literal; this reads it once for all of them. With SSSE3 the scan is a small
// "Teddy" filter (the first three bytes of each literal, by nibbles, in eight buckets, sixteen
// positions at a time), and only its candidates are compared in full; elsewhere each literal
// gets a byte search of its own. Past a few dozen literals (a search per class name a large
// module mentions), a bitmap of their hashed first three bytes filters the positions instead.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::search {

class LiteralSet {
public:
  /// Literals shorter than kMinLength cannot be told apart cheaply; callers keep them out.
  static constexpr size_t kMinLength = 3;

  /// `literals` must each be at least kMinLength bytes long; duplicates are allowed.
  explicit LiteralSet(std::vector<std::string> literals);

  size_t size() const { return literals_.size(); }

  /// found[i] is set to true when literal i occurs in `text` (entries are only ever set, never
  /// cleared; `found` must hold size() entries).
  void find_present(std::string_view text, std::vector<char>& found) const;

private:
  void find_each(std::string_view text, std::vector<char>& found) const;
  void find_teddy(std::string_view text, std::vector<char>& found) const;
  /// For many literals: each position's first bytes against a bitmap of the literals' first
  /// bytes (hashed), and only those it lets through against the literals that begin so.
  void find_hashed(std::string_view text, std::vector<char>& found) const;
  /// Compares the literals of `buckets` at `at` (kFingerprint bytes at least before the end);
  /// returns the buckets that still have a literal to find (`unfound`: per bucket, how many).
  unsigned confirm(std::string_view text, size_t at, unsigned buckets, std::vector<char>& found,
                   size_t& missing, std::span<size_t> unfound) const;

  std::vector<std::string> literals_;
  std::vector<std::vector<uint32_t>> buckets_; // literal indexes per bucket, by first bytes
  std::vector<std::vector<uint32_t>> keys_;    // their first bytes (prefix_key), in order
  alignas(16) uint8_t low_[3][16] = {};
  alignas(16) uint8_t high_[3][16] = {};
  bool use_teddy_ = false;
  std::vector<uint32_t> sorted_keys_; // every literal's first bytes, in order
  std::vector<uint32_t> by_key_;      // the literal of each of sorted_keys_
  std::array<uint64_t, 1024> key_bits_{}; // hashed first bytes present among the literals
  bool use_hashed_ = false;
};

} // namespace ostrel::search
