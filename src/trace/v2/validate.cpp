/*
 * Checks a context document's trace member in three steps, each with its own error. It must be an
 * object, it must hold all four required keys, and read_trace_v2 must then accept it.
 */
#include "trace/v2/validate.h"

#include "analyzers/analysis_id.h"
#include "trace/v2/output.h"

#include <array>
#include <string>
#include <string_view>

namespace ostrel::trace {

Result<void> validate_trace_v2(const json::Value& context_document) {
  // A missing member is checked as an empty object: it then lacks every required key.
  static const json::Value kEmpty = json::Value::object();
  const auto trace_name = analyzers::analysis_name(analyzers::AnalysisId::trace_v2);
  const json::Value* member = json::member(context_document, trace_name);
  const json::Value& trace = member != nullptr ? *member : kEmpty;
  if (!trace.is_object()) return fail_runtime("trace_v2_invalid: reason=missing_or_not_object");

  static constexpr std::array<std::string_view, 4> kRequired = {"events", "callers", "symbols",
                                                                "summary"};
  std::string missing;
  for (const auto key : kRequired) {
    if (json::member(trace, key) != nullptr) continue;
    // Every missing key is listed, comma-joined in kRequired's order: lacking symbols and summary
    // gives keys=symbols,summary.
    if (!missing.empty()) missing.push_back(',');
    missing.append(key);
  }
  if (!missing.empty())
    return fail_runtime("trace_v2_invalid: reason=missing_required_keys keys=" + missing);

  // The shape is read only after the key check, so a missing key is reported as such rather than
  // as the reader's error.
  if (auto read = read_trace_v2(trace); !read)
    return fail_runtime("trace_v2_invalid: reason=invalid_shape error=" + read.error());
  return {};
}

} // namespace ostrel::trace
