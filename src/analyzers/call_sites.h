#pragma once
// The "call_sites" analyzer: where the target method is called in the project, with a window
// of source around each call. Text only: the file is not parsed.

#include "analyzers/analyzer.h"
#include "json/record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::analyzers {

struct CallSite {
  std::string file;
  uint64_t line = 0;
  std::string content;
  std::optional<std::string> context;
  std::optional<uint64_t> context_start_line;
};

/// The class whose instances the target makes: the last name of the class path when the target
/// is `__init__` of a class. Its callers write `C(...)` or `C.__init__(...)`.
std::optional<std::string> constructed_class(std::string_view method_name,
                                             const std::optional<std::string>& class_name);

/// How a Call node of the tree calls the target, which decides what receives its first
/// argument.
enum class CallForm {
  other,          // not a call of the target
  bare,           // `m(x)`
  through_object, // `obj.m(x)`, `super().__init__(x)`: the object is the receiver
  through_class,  // `C.m(x)` with C the target's class: unbound, unless a class method
  constructor,    // `C(x)` or `mod.C(x)` for `C.__init__`: the new object is the receiver
};

/// The form of `call` (a node of any type) for the target.
CallForm call_form(const json::Value& call, std::string_view method_name,
                   const std::optional<std::string>& class_name);

/// Flags of the lines that lie inside, open or close a triple-quoted string.
std::vector<bool> triple_quote_flags(const std::vector<std::string_view>& lines);

/// The calls of `method_name` (qualified by `class_name` or bare) in the project's Python files,
/// in search order, leaving out comments, definitions and lines of triple-quoted strings. Never
/// fails: a failed search gives an empty array.
Result<json::Value> call_sites(CallContext& ctx, const Target& target);

/// The project search call_sites makes, for the call's search plan.
std::vector<PlannedSearch> call_sites_searches(const Target& target);

} // namespace ostrel::analyzers

template <> struct ostrel::json::RecordTraits<ostrel::analyzers::CallSite> {
  using CallSite = ostrel::analyzers::CallSite;
  static constexpr std::string_view name = "CallSite";
  static constexpr auto fields = std::make_tuple(
      field("file", &CallSite::file), field("line", &CallSite::line),
      field("content", &CallSite::content),
      field("context", &CallSite::context, Presence::omit_when_absent),
      field("context_start_line", &CallSite::context_start_line, Presence::omit_when_absent));
};
