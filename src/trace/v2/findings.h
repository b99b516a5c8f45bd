#pragma once
// The trace's claims about defects, each with a kind, a severity, a message and a fixed
// confidence, in line order.

#include "json/value.h"
#include "trace/v2/output.h"

#include <vector>

namespace ostrel::trace {

struct FindingInputs {
  const std::vector<TraceV2Event>& events;
  const TraceV2Symbols& symbols;
  const std::vector<TraceV2NilabilityRisk>& nilability;
  const std::vector<TraceV2GuardClause>& guard_clauses;
  const json::Value* method_node = nullptr; // the target's definition, for unreachable code
};

/// Every finding, sorted by line then kind, keeping the first of each (line, kind).
std::vector<TraceV2Finding> build_findings(const FindingInputs& in);

/// The rough type of a returned text: "None", "bool", "int", "float", "str", "list", "dict",
/// "tuple" or "unknown".
std::string returned_type(std::string_view value);

} // namespace ostrel::trace
