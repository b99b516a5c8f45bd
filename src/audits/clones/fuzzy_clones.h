#pragma once
// Pass 3: runs of at least five node kinds that agree except at the window's middle position
// and at up to two positions past the window.

#include "audits/clones/clone_pair.h"
#include "audits/clones/units.h"

#include <span>

namespace ostrel::audits {

/// Appends the fuzzy findings over units of all 21 kinds.
void fuzzy_clones(std::span<const clones::StructuralUnit> units, ClonePairs& out);

} // namespace ostrel::audits
