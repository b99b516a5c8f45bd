#pragma once
// Every value the target method returns, yields or raises, with a rough type, in line order.

#include "analyzers/analyzer.h"
#include "analyzers/infer_value_type.h"
#include "json/record.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::analyzers {

struct ReturnValueInfo {
  uint64_t line = 0;
  std::string type; // "return", "yield", "yield_from" or "raise"
  std::string value_text;
  std::string inferred_type;
  std::optional<std::string> exception_type; // raise only: the exception's name or "reraise"
};

} // namespace ostrel::analyzers

template <> struct ostrel::json::RecordTraits<ostrel::analyzers::ReturnValueInfo> {
  using R = ostrel::analyzers::ReturnValueInfo;
  static constexpr std::string_view name = "ReturnValueInfo";
  static constexpr auto fields = std::make_tuple(
      field("line", &R::line), field("type", &R::type), field("value_text", &R::value_text),
      field("inferred_type", &R::inferred_type),
      field("exception_type", &R::exception_type, Presence::null_when_absent));
};

namespace ostrel::analyzers {

/// An array of ReturnValueInfo sorted by line; names are typed from `known` (the analyzer of
/// the context document passes an empty map). Fails with "Method <name> not found".
Result<json::Value> return_values(CallContext& ctx, const Target& target, const TypeMap& known);

/// The context document's analyzer: no known types.
Result<json::Value> return_values(CallContext& ctx, const Target& target);

} // namespace ostrel::analyzers
