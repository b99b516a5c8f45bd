#pragma once
// Pass 3: runs of at least five node kinds that agree except at the window's middle position
// and at up to two positions past the window.

#include "audits/clones/clone_pair.h"
#include "common/stop.h"
#include "audits/clones/units.h"

#include <span>

namespace ostrel::audits {

/// Appends the fuzzy findings over units of all 21 kinds.
/// A requested stop ends the pass early, with part of its findings appended.
void fuzzy_clones(std::span<const clones::StructuralUnit> units, ClonePairs& out,
                  const StopToken& stop = {});

} // namespace ostrel::audits
