#pragma once
// The scheme shared by the three clone passes. A pass turns its input into a sequence of
// symbols (interned lines or node kinds), groups the fixed-size windows of that sequence by
// their key in a hash map, and grows a match for every pair of starts of a group.
//
// Growing is where naive code spends its time: a long duplicate yields one pair per shifted
// start, and each pair would compare the same symbols again. Matches are grown along a
// diagonal (the distance b - a between the two starts), and every symbol pair on a diagonal is
// compared at most once: the mismatches found on it are kept and reused by every later pair of
// the same diagonal. The cost follows the number of pairs, not their number times their length.

#include "common/stop.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <unordered_map>
#include <vector>

namespace ostrel::audits::clones {

using Symbol = uint32_t;

/// Which windows exist and what makes two of them equal.
struct WindowShape {
  size_t width = 0;
  /// A position of the window left out of the key (so windows differing there group
  /// together); width or more for none.
  size_t wildcard = SIZE_MAX;
};

/// Calls `on_pair(a, b)` for every pair of window starts a < b whose keys are equal, ordered by
/// a, then b, until it returns false. `qualifies(s)` says whether the window at s takes part at
/// all. A highly repetitive input has pairs by the hundred million: a requested stop ends the
/// calls early too.
template <class Qualifies, class OnPair>
void for_each_window_pair(std::span<const Symbol> symbols, WindowShape shape, Qualifies&& qualifies,
                          OnPair&& on_pair, const StopToken& stop = {});

/// The length of the match of the pair (a, b), grown from `start_length` one position at a time
/// while both ends stay inside the sequence: with `mismatches_allowed` = 0 it ends before the
/// first position where the symbols differ; with k > 0 it ends just after the k-th such
/// position (mismatched positions belong to the match).
class DiagonalGrowth {
public:
  DiagonalGrowth(std::span<const Symbol> symbols, size_t mismatches_allowed)
      : symbols_(symbols), allowed_(mismatches_allowed) {}

  /// Pairs of one diagonal must be asked in increasing order of a, as for_each_window_pair
  /// produces them.
  size_t length(size_t a, size_t b, size_t start_length);

private:
  struct Diagonal {
    size_t scanned = 0;             // positions (in a's coordinates) below this are examined
    std::vector<size_t> mismatches; // examined positions where the symbols differ, ascending
    size_t next = 0;                // first mismatch not before the current query
  };

  std::span<const Symbol> symbols_;
  size_t allowed_;
  std::unordered_map<size_t, Diagonal> diagonals_;
};

// ---- implementation ------------------------------------------------------------------------

namespace detail {

/// Window starts grouped by key: group_of[s] (npos when the window does not qualify) and the
/// starts of every group in increasing order.
struct WindowGroups {
  static constexpr uint32_t npos = UINT32_MAX;
  std::vector<uint32_t> group_of;
  std::vector<std::vector<uint32_t>> starts;
};

WindowGroups group_windows(std::span<const Symbol> symbols, WindowShape shape,
                           const std::vector<bool>& qualifying);

} // namespace detail

template <class Qualifies, class OnPair>
void for_each_window_pair(std::span<const Symbol> symbols, WindowShape shape, Qualifies&& qualifies,
                          OnPair&& on_pair, const StopToken& stop) {
  if (shape.width == 0 || symbols.size() < shape.width) return;
  const size_t windows = symbols.size() - shape.width + 1;
  std::vector<bool> qualifying(windows);
  for (size_t s = 0; s < windows; ++s) qualifying[s] = qualifies(s);
  const auto groups = detail::group_windows(symbols, shape, qualifying);
  std::vector<uint32_t> seen(groups.starts.size(), 0); // starts of each group already passed
  StopPoll stopped(stop);
  for (size_t a = 0; a < windows; ++a) {
    if (stopped()) return;
    const uint32_t g = groups.group_of[a];
    if (g == detail::WindowGroups::npos) continue;
    const auto& starts = groups.starts[g];
    for (size_t j = ++seen[g]; j < starts.size(); ++j) {
      if (stopped() || !on_pair(a, starts[j])) return;
    }
  }
}

} // namespace ostrel::audits::clones
