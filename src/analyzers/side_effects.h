#pragma once
// What the target method changes beyond its return value: its parameters, globals and
// well-known external objects, and calls that look like I/O, database or network operations.
// Name-based; nothing is resolved.

#include "analyzers/analyzer.h"
#include "json/record.h"

#include <cstdint>
#include <string>

namespace ostrel::analyzers {

struct SideEffectInfo {
  std::string type; // "ParamMutation", "GlobalMutation", "IO" or "DB"
  std::string name;
  uint64_t line = 0;
  std::string details;
};

} // namespace ostrel::analyzers

template <> struct ostrel::json::RecordTraits<ostrel::analyzers::SideEffectInfo> {
  using R = ostrel::analyzers::SideEffectInfo;
  static constexpr std::string_view name = "SideEffectInfo";
  static constexpr auto fields =
      std::make_tuple(field("type", &R::type), field("name", &R::name), field("line", &R::line),
                      field("details", &R::details));
};

namespace ostrel::analyzers {

/// An array of SideEffectInfo in discovery order, without duplicates. Fails with
/// "Method <name> not found".
Result<json::Value> side_effects(CallContext& ctx, const Target& target);

} // namespace ostrel::analyzers
