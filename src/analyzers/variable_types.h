#pragma once
// Inferred types of the target's parameters and local variables, with a confidence, from
// annotations, defaults and the expressions assigned to them. Nothing is executed.

#include "analyzers/analyzer.h"
#include "json/record.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::analyzers {

struct VariableTypeInfo {
  std::string type;
  uint64_t line = 0;
  double confidence = 0.0;
  // "param", "annotation", "assign", "ann_assign", "for_target" ("merged" in branch states)
  std::string source;
  std::optional<std::string> default_text; // the "default" member, parameters only
};

} // namespace ostrel::analyzers

template <> struct ostrel::json::RecordTraits<ostrel::analyzers::VariableTypeInfo> {
  using R = ostrel::analyzers::VariableTypeInfo;
  static constexpr std::string_view name = "VariableTypeInfo";
  static constexpr auto fields = std::make_tuple(
      field("type", &R::type), field("line", &R::line), field("confidence", &R::confidence),
      field("source", &R::source), field("default", &R::default_text, Presence::omit_when_absent));
};

namespace ostrel::analyzers {

/// Variable name to its VariableTypeInfo; an empty object when the target is not found. Fails
/// with "Malformed AST: no args".
Result<json::Value> variable_types(CallContext& ctx, const Target& target);

} // namespace ostrel::analyzers
