#pragma once
// Pass 2: identical runs of at least ten statement-level node kinds, in line order.

#include "audits/clones/clone_pair.h"
#include "common/stop.h"
#include "audits/clones/units.h"

#include <span>

namespace ostrel::audits {

/// Appends the structural findings over units of the 16 structural kinds.
/// A requested stop ends the pass early, with part of its findings appended.
void structural_clones(std::span<const clones::StructuralUnit> units, ClonePairs& out,
                       const StopToken& stop = {});

} // namespace ostrel::audits
