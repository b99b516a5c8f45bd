#pragma once
// The blocks of the target method (if, else, loops, try, except, finally, with) with their
// nesting, and every call, in line order.

#include "analyzers/analyzer.h"
#include "json/record.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::analyzers {

struct ControlFlowEntry {
  uint64_t line = 0;
  std::string type;
  std::string condition;
  uint64_t start_line = 0;
  uint64_t end_line = 0;
  uint64_t depth = 0;
  std::optional<uint64_t> block_id;  // null for calls
  std::optional<uint64_t> parent_id; // null at depth 0 and for calls
};

} // namespace ostrel::analyzers

template <> struct ostrel::json::RecordTraits<ostrel::analyzers::ControlFlowEntry> {
  using R = ostrel::analyzers::ControlFlowEntry;
  static constexpr std::string_view name = "ControlFlowEntry";
  static constexpr auto fields = std::make_tuple(
      field("line", &R::line), field("type", &R::type), field("condition", &R::condition),
      field("start_line", &R::start_line), field("end_line", &R::end_line),
      field("depth", &R::depth), field("block_id", &R::block_id, Presence::null_when_absent),
      field("parent_id", &R::parent_id, Presence::null_when_absent));
};

namespace ostrel::analyzers {

/// An array of ControlFlowEntry sorted by line. Fails with "Method not found"; a parse failure
/// is reported with the bridge's text alone.
Result<json::Value> control_flow(CallContext& ctx, const Target& target);

} // namespace ostrel::analyzers
