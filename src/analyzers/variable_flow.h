#pragma once
// How values move through the target's local names: which variable a parameter's value
// becomes, through which expression, and on from there.

#include "analyzers/analyzer.h"
#include "json/record.h"

#include <cstdint>
#include <string>

namespace ostrel::analyzers {

struct VariableFlowEdge {
  uint64_t line = 0;
  std::string becomes;
  std::string via; // the assigned expression, or "augassign " + it
};

} // namespace ostrel::analyzers

template <> struct ostrel::json::RecordTraits<ostrel::analyzers::VariableFlowEdge> {
  using R = ostrel::analyzers::VariableFlowEdge;
  static constexpr std::string_view name = "VariableFlowEdge";
  static constexpr auto fields = std::make_tuple(
      field("line", &R::line), field("becomes", &R::becomes), field("via", &R::via));
};

namespace ostrel::analyzers {

/// Variable name to its edges in discovery order; names without edges are left out. An empty
/// object when the target is not found.
Result<json::Value> variable_flow(CallContext& ctx, const Target& target);

} // namespace ostrel::analyzers
