#include "audits/clones/maximal_runs.h"

#include <algorithm>
#include <tuple>
#include <vector>

namespace ostrel::audits::clones {
namespace {

/// start2 - start1 as a signed number; the passes only build findings with start2 >= start1.
int64_t distance(const ClonePair& p) {
  return static_cast<int64_t>(p.start2) - static_cast<int64_t>(p.start1);
}

/// The (end1, end2) corners of the findings kept so far in one group of equal distance, all of
/// which start no later than the finding in hand. Only corners that no other corner dominates
/// are kept: sorted by end1 ascending, their end2 strictly descending.
class Staircase {
public:
  void clear() { steps_.clear(); }

  /// True when a kept corner reaches at least as far in both occurrences.
  bool covers(uint64_t end1, uint64_t end2) const {
    const auto it = first_at_or_after(end1);
    return it != steps_.end() && it->second >= end2;
  }

  /// Adds a corner that covers() rejected, removing the corners it dominates.
  void add(uint64_t end1, uint64_t end2) {
    auto hi = first_at_or_after(end1);
    if (hi != steps_.end() && hi->first == end1) ++hi; // its end2 is lower: dominated
    auto lo = hi;
    while (lo != steps_.begin() && std::prev(lo)->second <= end2) --lo;
    const auto at = steps_.erase(lo, hi);
    steps_.insert(at, {end1, end2});
  }

private:
  using Steps = std::vector<std::pair<uint64_t, uint64_t>>;
  Steps::const_iterator first_at_or_after(uint64_t end1) const {
    return std::lower_bound(steps_.begin(), steps_.end(), end1,
                            [](const auto& step, uint64_t e) { return step.first < e; });
  }
  Steps::iterator first_at_or_after(uint64_t end1) {
    return std::lower_bound(steps_.begin(), steps_.end(), end1,
                            [](const auto& step, uint64_t e) { return step.first < e; });
  }
  Steps steps_;
};

/// The indices of pairs[from, end) grouped by distance (groups in ascending distance, each in
/// building order), with the bounds of each group. A stable counting sort: distances are line
/// differences, a small range, and the loops can look at the stop.
struct DistanceGroups {
  std::vector<size_t> order;
  std::vector<size_t> bounds; // group g is order[bounds[g], bounds[g + 1])
};

DistanceGroups group_by_distance(const ClonePairs& pairs, size_t from, const StopToken& stop) {
  const size_t count = pairs.size() - from;
  int64_t low = distance(pairs[from]), high = low;
  for (size_t i = from; i < pairs.size(); ++i) {
    low = std::min(low, distance(pairs[i]));
    high = std::max(high, distance(pairs[i]));
  }
  DistanceGroups groups;
  groups.order.resize(count);
  const auto range = static_cast<uint64_t>(high - low) + 1;
  if (range > 4 * count + 1024) { // line numbers that no real file has
    for (size_t k = 0; k < count; ++k) groups.order[k] = from + k;
    std::stable_sort(groups.order.begin(), groups.order.end(), [&](size_t x, size_t y) {
      return distance(pairs[x]) < distance(pairs[y]);
    });
    groups.bounds.push_back(0);
    for (size_t k = 1; k < count; ++k) {
      if (distance(pairs[groups.order[k]]) != distance(pairs[groups.order[k - 1]]))
        groups.bounds.push_back(k);
    }
    groups.bounds.push_back(count);
    return groups;
  }
  std::vector<size_t> first(range + 1, 0);
  for (size_t i = from; i < pairs.size(); ++i) ++first[distance(pairs[i]) - low + 1];
  for (size_t d = 1; d < first.size(); ++d) first[d] += first[d - 1];
  groups.bounds.reserve(first.size());
  for (size_t d = 0; d < first.size(); ++d) {
    if (d == 0 || first[d] != first[d - 1]) groups.bounds.push_back(first[d]);
  }
  StopPoll<4096> scattering(stop);
  for (size_t i = from; i < pairs.size(); ++i) {
    if (scattering()) return {};
    groups.order[first[distance(pairs[i]) - low]++] = i;
  }
  return groups;
}

} // namespace

bool lies_inside(const ClonePair& inner, const ClonePair& outer) {
  return distance(inner) == distance(outer) && outer.start1 <= inner.start1 &&
         inner.end1 <= outer.end1 && outer.start2 <= inner.start2 && inner.end2 <= outer.end2;
}

bool DiagonalRuns::inside(const std::unordered_map<uint64_t, Lines>& kept, uint64_t key,
                          const ClonePair& pair) const {
  const auto found = kept.find(key);
  if (found == kept.end()) return false;
  const Lines& k = found->second;
  return lies_inside(pair, ClonePair{{}, k.start1, k.end1, k.start2, k.end2});
}

bool DiagonalRuns::offer(size_t diagonal, ClonePair&& pair, CloneSink& sink) {
  const auto lines_apart = static_cast<uint64_t>(distance(pair));
  if (inside(by_diagonal_, diagonal, pair) || inside(by_distance_, lines_apart, pair)) return true;
  const Lines lines{pair.start1, pair.end1, pair.start2, pair.end2};
  by_diagonal_.insert_or_assign(diagonal, lines);
  by_distance_.insert_or_assign(lines_apart, lines);
  return sink.add(std::move(pair));
}

void drop_inner_runs(ClonePairs& pairs, size_t from, const StopToken& stop) {
  if (pairs.size() < from + 2) return;
  DistanceGroups groups = group_by_distance(pairs, from, stop);
  if (stop.stop_requested()) return;

  // Within a group every earlier start is a possible container; of equal starts the one that
  // reaches furthest comes first, so a container is always met before what it contains.
  const auto order = [&](size_t x, size_t y) {
    const ClonePair& p = pairs[x];
    const ClonePair& q = pairs[y];
    return std::tuple(p.start1, q.end1, q.end2, x) < std::tuple(q.start1, p.end1, p.end2, y);
  };
  std::vector<bool> dropped(pairs.size() - from, false);
  Staircase kept;
  StopPoll<4096> sweeping(stop);
  for (size_t g = 0; g + 1 < groups.bounds.size(); ++g) {
    const auto begin = groups.order.begin() + groups.bounds[g];
    const auto end = groups.order.begin() + groups.bounds[g + 1];
    if (!std::is_sorted(begin, end, order)) std::sort(begin, end, order);
    kept.clear();
    for (auto it = begin; it != end; ++it) {
      if (sweeping()) return;
      const ClonePair& p = pairs[*it];
      if (kept.covers(p.end1, p.end2)) {
        dropped[*it - from] = true;
      } else {
        kept.add(p.end1, p.end2);
      }
    }
  }
  groups = {};
  size_t out = from;
  StopPoll<4096> compacting(stop);
  for (size_t i = from; i < pairs.size(); ++i) {
    if (compacting()) return;
    if (dropped[i - from]) continue;
    if (out != i) pairs[out] = std::move(pairs[i]);
    ++out;
  }
  pairs.resize(out);
}

} // namespace ostrel::audits::clones
