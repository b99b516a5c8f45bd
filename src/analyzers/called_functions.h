#pragma once
// Every call the target method makes: its arguments, a rough kind (I/O, database, network) and,
// for user functions, the definition found in the file or the project.

#include "analyzers/analyzer.h"
#include "json/record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::analyzers {

struct CallArgBinding {
  std::optional<std::string> name; // the keyword; null for positional and ** arguments
  std::string expr;
  std::string kind; // "positional", "keyword" or "kwargs_unpack"
};

struct MethodDefinitionInfo {
  std::string name;
  std::string file;
  uint64_t line = 0;
  std::string signature;
  std::optional<std::string> docstring;
};

struct CalledFunctionCall {
  uint64_t line = 0;
  std::string name;
  std::optional<std::string> target;
  std::string call_text;
  std::vector<CallArgBinding> arg_bindings;
  std::vector<std::string> args;
  std::vector<std::string> kwargs;
  std::string call_kind; // "io", "db", "net" or "unknown"
  std::optional<MethodDefinitionInfo> definition;
};

} // namespace ostrel::analyzers

template <> struct ostrel::json::RecordTraits<ostrel::analyzers::CallArgBinding> {
  using R = ostrel::analyzers::CallArgBinding;
  static constexpr std::string_view name = "CallArgBinding";
  static constexpr auto fields =
      std::make_tuple(field("name", &R::name, Presence::null_when_absent),
                      field("expr", &R::expr), field("kind", &R::kind));
};

template <> struct ostrel::json::RecordTraits<ostrel::analyzers::MethodDefinitionInfo> {
  using R = ostrel::analyzers::MethodDefinitionInfo;
  static constexpr std::string_view name = "MethodDefinitionInfo";
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name), field("file", &R::file), field("line", &R::line),
      field("signature", &R::signature),
      field("docstring", &R::docstring, Presence::null_when_absent));
};

template <> struct ostrel::json::RecordTraits<ostrel::analyzers::CalledFunctionCall> {
  using R = ostrel::analyzers::CalledFunctionCall;
  static constexpr std::string_view name = "CalledFunctionCall";
  static constexpr auto fields = std::make_tuple(
      field("line", &R::line), field("name", &R::name),
      field("target", &R::target, Presence::null_when_absent), field("call_text", &R::call_text),
      field("arg_bindings", &R::arg_bindings), field("args", &R::args),
      field("kwargs", &R::kwargs), field("call_kind", &R::call_kind),
      field("definition", &R::definition, Presence::null_when_absent));
};

namespace ostrel::analyzers {

/// An array of CalledFunctionCall in pre-order. Fails with "Method not found"; a parse failure
/// is reported with the bridge's text alone.
Result<json::Value> called_functions(CallContext& ctx, const Target& target);

/// The project searches called_functions makes, for the call's search plan.
std::vector<PlannedSearch> called_functions_searches(CallContext& ctx, const Target& target);

/// The definition header of a one-line `def`: the line up to the colon that ends the header
/// (not a colon inside brackets, strings or a comment), trimmed; nullopt when there is none.
std::optional<std::string> definition_header(std::string_view line);

} // namespace ostrel::analyzers
