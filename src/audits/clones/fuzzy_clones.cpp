#include "audits/clones/fuzzy_clones.h"

#include "audits/clones/unit_pairs.h"

namespace ostrel::audits {

void fuzzy_clones(std::span<const clones::StructuralUnit> units, CloneSink& sink) {
  // Windows of five grouped with their third kind ignored; growth runs on through one differing
  // kind and ends just after the second.
  static constexpr clones::UnitPass kPass{"fuzzy", {5, 2}, 2};
  clones::unit_pairs(units, kPass, sink);
}

} // namespace ostrel::audits
