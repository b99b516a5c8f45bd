#pragma once
// Statement-level units of the structural and fuzzy passes: the nodes of chosen kinds, in line
// order, with the lines they span.

#include "json/value.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ostrel::audits::clones {

/// Index of a unit kind in the table below; the first 16 are the structural pass's kinds, all
/// 21 the fuzzy pass's.
using UnitKind = uint32_t;

inline constexpr size_t kStructuralKinds = 16;
inline constexpr size_t kFuzzyKinds = 21;

struct StructuralUnit {
  UnitKind kind = 0;
  uint64_t line = 0;
  uint64_t end_line = 0;
};

/// The name of a kind ("If", "Call", ...).
std::string_view unit_kind_name(UnitKind kind);
/// The weight of a kind in the scores of both passes.
uint64_t unit_weight(UnitKind kind);

/// Every node of one of the 21 kinds that has a "lineno", visited in pre-order (members in key
/// order, nothing skipped), then sorted stably by line.
std::vector<StructuralUnit> collect_units(const json::Value& tree);

/// The units whose kind is among the first `kind_count` kinds, order kept.
std::vector<StructuralUnit> units_of_kinds(std::span<const StructuralUnit> units,
                                           size_t kind_count);

} // namespace ostrel::audits::clones
