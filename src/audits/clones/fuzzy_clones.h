#pragma once
// Pass 3: runs of at least five node kinds that agree except at the window's middle position
// and at up to two positions past the window.

#include "audits/clones/clone_pair.h"
#include "audits/clones/units.h"

#include <span>

namespace ostrel::audits {

/// Hands the fuzzy findings over units of all 21 kinds to the sink. Ends early, with part of
/// its findings handed over, when the sink says so.
void fuzzy_clones(std::span<const clones::StructuralUnit> units, CloneSink& sink);

} // namespace ostrel::audits
