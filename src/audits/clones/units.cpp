/*
 * Turns a JSON syntax tree into StructuralUnits. collect walks arrays and objects recursively and
 * records each object that has a "lineno" and a "_type" listed in kKinds. A node's position in
 * kKinds is its UnitKind, so the structural kinds come first in the table, and units_of_kinds
 * selects a pass's kinds by a bound on that index. collect_units sorts the recorded units stably
 * by line.
 */
#include "audits/clones/units.h"

#include "ast/node.h"

#include <algorithm>
#include <array>
#include <optional>

namespace ostrel::audits::clones {
namespace {

struct KindInfo {
  std::string_view name;
  uint64_t weight;
};

// Structural kinds first, then the five that only the fuzzy pass looks at.
constexpr std::array<KindInfo, kFuzzyKinds> kKinds{{
    {"If", 30},        {"For", 30},
    {"While", 30},     {"FunctionDef", 50},
    {"ClassDef", 50},  {"Call", 15},
    {"Return", 20},    {"Assign", 10},
    {"AugAssign", 10}, {"Raise", 15},
    {"Try", 30},       {"ExceptHandler", 30},
    {"With", 30},      {"AsyncFunctionDef", 50},
    {"AsyncWith", 30}, {"AsyncFor", 30},
    {"ListComp", 25},  {"DictComp", 25},
    {"SetComp", 25},   {"GeneratorExp", 25},
    {"Lambda", 20},
}};

// The search is linear over the 21 names. A node of any other type is not recorded, but collect
// still walks its members.
std::optional<UnitKind> kind_of(std::string_view type) {
  for (size_t i = 0; i < kKinds.size(); ++i) {
    if (kKinds[i].name == type) return static_cast<UnitKind>(i);
  }
  return std::nullopt;
}

void collect(const json::Value& value, std::vector<StructuralUnit>& units) {
  if (value.is_array()) {
    for (const auto& element : *value.get_ptr<const json::Array*>()) collect(element, units);
    return;
  }
  if (!value.is_object()) return;
  if (const auto line = json::uint_member(value, "lineno")) {
    if (const auto type = json::text_member(value, "_type")) {
      if (const auto kind = kind_of(*type)) {
        // A node without "end_lineno" spans only its own line.
        const uint64_t end_line = json::uint_member(value, "end_lineno").value_or(*line);
        units.push_back({*kind, *line, end_line});
      }
    }
  }
  // Members are walked after the node itself is recorded, so a nested unit follows its parent in
  // the unsorted list.
  for (const auto& [name, member] : *value.get_ptr<const json::Object*>()) {
    if (member.is_object() || member.is_array()) collect(member, units);
  }
}

} // namespace

std::string_view unit_kind_name(UnitKind kind) {
  // A kind past the table gives an empty name here, and the weight below is 0.
  return kind < kKinds.size() ? kKinds[kind].name : std::string_view();
}

uint64_t unit_weight(UnitKind kind) { return kind < kKinds.size() ? kKinds[kind].weight : 0; }

std::vector<StructuralUnit> collect_units(const json::Value& tree) {
  std::vector<StructuralUnit> units;
  collect(tree, units);
  // The stable sort keeps pre-order within a line, so a Return and the Call on its own line stay
  // in that order.
  std::stable_sort(units.begin(), units.end(),
                   [](const auto& x, const auto& y) { return x.line < y.line; });
  return units;
}

std::vector<StructuralUnit> units_of_kinds(std::span<const StructuralUnit> units,
                                           size_t kind_count) {
  std::vector<StructuralUnit> out;
  out.reserve(units.size());
  for (const auto& unit : units) {
    // A bound on the index selects the pass's kinds: kStructuralKinds keeps the first 16 entries
    // of the table.
    if (unit.kind < kind_count) out.push_back(unit);
  }
  return out;
}

} // namespace ostrel::audits::clones
