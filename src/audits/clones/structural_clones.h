#pragma once
// Pass 2: identical runs of at least ten statement-level node kinds, in line order.

#include "audits/clones/clone_pair.h"
#include "audits/clones/units.h"

#include <span>

namespace ostrel::audits {

/// Hands the structural findings over units of the 16 structural kinds to the sink. Ends
/// early, with part of its findings handed over, when the sink says so.
void structural_clones(std::span<const clones::StructuralUnit> units, CloneSink& sink);

} // namespace ostrel::audits
