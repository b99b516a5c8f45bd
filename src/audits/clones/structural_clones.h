#pragma once
// Pass 2: identical runs of at least ten statement-level node kinds, in line order.

#include "audits/clones/clone_pair.h"
#include "audits/clones/units.h"

#include <span>

namespace ostrel::audits {

/// Appends the structural findings over units of the 16 structural kinds.
void structural_clones(std::span<const clones::StructuralUnit> units, ClonePairs& out);

} // namespace ostrel::audits
