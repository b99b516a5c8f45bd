#include "pipeline/trace_record.h"

#include "analyzers/analysis_id.h"
#include "json/record.h"
#include "trace/v2/output.h"
#include "trace/v2/validate.h"

namespace ostrel::pipeline {

Result<std::string> trace_record_text(const json::Value* context_document) {
  // Without a context document the member is missing, as in a document that lacks it.
  static const json::Value kNoDocument = json::Value::object();
  const json::Value& document = context_document != nullptr ? *context_document : kNoDocument;
  if (auto valid = trace::validate_trace_v2(document); !valid) return fail(valid.error());

  // A valid member is an object that reads as the record.
  const auto trace_name = analyzers::analysis_name(analyzers::AnalysisId::trace_v2);
  auto record = trace::read_trace_v2(*json::member(document, trace_name));
  if (!record)
    return fail_runtime("trace_v2_invalid: reason=invalid_shape error=" + record.error());
  std::string out;
  if (auto written = json::write_ordered(*record, out); !written)
    return fail(Error::value("Failed to serialize payload: " + written.error()));
  return out;
}

} // namespace ostrel::pipeline
