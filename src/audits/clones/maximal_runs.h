#pragma once
// One finding per maximal repeated run. Every window start inside a long duplicate pairs with
// its counterpart at the same distance, so a copied block of k lines would be found k - 5 times
// over, each shifted pair a shorter copy of the first. Within a pass, a finding whose two
// occurrences lie inside those of another finding of the same pass at the same distance (the
// second start minus the first) says nothing the other does not, and is dropped.

#include "audits/clones/clone_pair.h"
#include "common/stop.h"

#include <cstddef>
#include <unordered_map>

namespace ostrel::audits::clones {

/// True when both occurrences of `inner` lie within those of `outer` (bounds included) and the
/// two findings have the same distance start2 - start1.
bool lies_inside(const ClonePair& inner, const ClonePair& outer);

/// The last finding kept on each diagonal of a pass (a diagonal: the distance between the two
/// window starts) and at each distance in lines. A diagonal's pairs come in increasing order of
/// their first start, and the runs grown along it end in increasing order too, so a shifted pair
/// of a long run lies inside the finding last kept on its diagonal. Several units on one line
/// put pairs of other diagonals at the same distance in lines (the calls nested in one
/// statement, each paired with its copy's): the finding last kept at that distance holds most
/// of them. Checking those two findings drops nearly all inner runs as they are found, before
/// they take any memory or count towards the call's limit.
class DiagonalRuns {
public:
  /// Hands `pair` to the sink unless it lies inside the finding last kept on `diagonal` or at
  /// its distance in lines. Returns what the sink says (true for a dropped pair): false ends
  /// the pass.
  bool offer(size_t diagonal, ClonePair&& pair, CloneSink& sink);

private:
  struct Lines {
    uint64_t start1 = 0, end1 = 0, start2 = 0, end2 = 0;
  };
  bool inside(const std::unordered_map<uint64_t, Lines>& kept, uint64_t key,
              const ClonePair& pair) const;
  std::unordered_map<uint64_t, Lines> by_diagonal_;
  std::unordered_map<uint64_t, Lines> by_distance_;
};

/// Drops from pairs[from, end) every finding that lies inside another finding of that range
/// (of two equal ones the later built), keeping the rest in building order. This catches what
/// the diagonal check cannot see: an inner run found on another diagonal at the same distance
/// in lines (several units on one line). A requested stop ends it early, leaving the list
/// unfit for use (the stopped call drops it).
void drop_inner_runs(ClonePairs& pairs, size_t from, const StopToken& stop);

} // namespace ostrel::audits::clones
