#pragma once
// The part the structural and fuzzy passes share: grouping windows of unit kinds, growing each
// pair, dropping pairs whose occurrences overlap in lines, scoring by unit weights.

#include "audits/clones/clone_pair.h"
#include "audits/clones/repeats.h"
#include "audits/clones/units.h"

#include <span>
#include <string_view>

namespace ostrel::audits::clones {

struct UnitPass {
  std::string_view algo;
  WindowShape shape;
  size_t mismatches_allowed = 0; // see DiagonalGrowth
};

/// Hands the findings of one pass over `units` (already restricted to the pass's kinds) to the
/// sink, dropping those that lie inside the run last kept on their diagonal. Ends early when
/// the sink says so.
void unit_pairs(std::span<const StructuralUnit> units, const UnitPass& pass, CloneSink& sink);

} // namespace ostrel::audits::clones
