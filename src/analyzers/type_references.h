#pragma once
// The user-defined types named in the target's annotations, with the class definitions found
// for them in the project: fields, bases and docstring.

#include "analyzers/analyzer.h"
#include "json/record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::analyzers {

struct ClassInfo {
  std::string file;
  uint64_t line = 0;
  std::vector<std::string> fields;
  std::vector<std::string> bases;
  std::optional<std::string> docstring;
};

} // namespace ostrel::analyzers

template <> struct ostrel::json::RecordTraits<ostrel::analyzers::ClassInfo> {
  using R = ostrel::analyzers::ClassInfo;
  static constexpr std::string_view name = "ClassInfo";
  static constexpr auto fields = std::make_tuple(
      field("file", &R::file), field("line", &R::line), field("fields", &R::fields),
      field("bases", &R::bases), field("docstring", &R::docstring, Presence::null_when_absent));
};

namespace ostrel::analyzers {

/// Type name to its ClassInfo; an empty object when the target is not found.
Result<json::Value> type_references(CallContext& ctx, const Target& target);

/// The project searches type_references makes, for the call's search plan.
std::vector<PlannedSearch> type_references_searches(CallContext& ctx, const Target& target);

} // namespace ostrel::analyzers
