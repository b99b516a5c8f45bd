/*
 * Converts the trace document to and from JSON through its record field lists.
 */
#include "trace/v2/output.h"

namespace ostrel::trace {

json::Value trace_v2_to_value(const TraceV2Output& output) { return json::to_value(output); }

std::expected<TraceV2Output, std::string> read_trace_v2(const json::Value& value) {
  return json::read_value<TraceV2Output>(value);
}

} // namespace ostrel::trace
