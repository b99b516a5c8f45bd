#include "audits/clones/structural_clones.h"

#include "audits/clones/unit_pairs.h"

namespace ostrel::audits {

void structural_clones(std::span<const clones::StructuralUnit> units, CloneSink& sink) {
  // Exact kinds over the whole window; the match ends before the first differing kind.
  static constexpr clones::UnitPass kPass{"structural", {10}, 0};
  clones::unit_pairs(units, kPass, sink);
}

} // namespace ostrel::audits
