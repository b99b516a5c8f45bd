#pragma once
// The words a file calls: a small Bloom filter, per file, of the names written just before an
// opening parenthesis ("name(" or "name (").
//
// Searches for calls of names that an analysis discovers only from the results of the call's
// first pass (the callers of the target's callers) use it to go back to the few files that may
// hold such a call instead of reading the whole project again. The filter can say "maybe" for
// a name the file does not call, never "no" for one it calls: every line on which
// `\bNAME\s*\(` matches has NAME, a maximal run of ASCII word characters, followed by white
// space and "(".

#include <cstdint>
#include <string_view>
#include <vector>

namespace ostrel::search {

class CallWords {
public:
  /// The filter of one text.
  static CallWords of(std::string_view text);

  /// False only when the text has no call of `name`. Names that are not plain ASCII words
  /// cannot be told apart: always true.
  bool may_call(std::string_view name) const;

  /// True when `name` can be looked up (a non-empty run of ASCII word characters).
  static bool is_word(std::string_view name);

private:
  std::vector<uint64_t> bits_; // empty: the text calls nothing
};

} // namespace ostrel::search
