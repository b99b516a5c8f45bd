#pragma once
// The target method's try statements (what they catch, whether they re-raise, what their
// handlers do) and the exceptions it raises with the condition under which it raises them.

#include "analyzers/analyzer.h"
#include "json/record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::analyzers {

struct TryBlock {
  uint64_t line = 0;
  std::vector<std::string> exceptions_caught;
  bool has_finally = false;
  bool reraises = false;
  std::vector<std::string> handled_actions; // at most five
};

struct RaisedException {
  uint64_t line = 0;
  std::string exception;
  std::optional<std::string> condition;
};

struct ExceptionHandlingOutput {
  std::vector<TryBlock> try_blocks;
  std::vector<RaisedException> raised_exceptions;
};

} // namespace ostrel::analyzers

template <> struct ostrel::json::RecordTraits<ostrel::analyzers::TryBlock> {
  using R = ostrel::analyzers::TryBlock;
  static constexpr std::string_view name = "TryBlock";
  static constexpr auto fields = std::make_tuple(
      field("line", &R::line), field("exceptions_caught", &R::exceptions_caught),
      field("has_finally", &R::has_finally), field("reraises", &R::reraises),
      field("handled_actions", &R::handled_actions));
};

template <> struct ostrel::json::RecordTraits<ostrel::analyzers::RaisedException> {
  using R = ostrel::analyzers::RaisedException;
  static constexpr std::string_view name = "RaisedException";
  static constexpr auto fields =
      std::make_tuple(field("line", &R::line), field("exception", &R::exception),
                      field("condition", &R::condition, Presence::null_when_absent));
};

template <> struct ostrel::json::RecordTraits<ostrel::analyzers::ExceptionHandlingOutput> {
  using R = ostrel::analyzers::ExceptionHandlingOutput;
  static constexpr std::string_view name = "ExceptionHandlingOutput";
  static constexpr auto fields = std::make_tuple(field("try_blocks", &R::try_blocks),
                                                 field("raised_exceptions", &R::raised_exceptions));
};

namespace ostrel::analyzers {

/// {"raised_exceptions": [...], "try_blocks": [...]}. The class and the method are also found
/// inside else, except and finally blocks. Fails with "Method <name> not found".
Result<json::Value> exception_handling(CallContext& ctx, const Target& target);

} // namespace ostrel::analyzers
