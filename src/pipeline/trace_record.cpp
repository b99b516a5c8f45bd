#include "pipeline/trace_record.h"

namespace ostrel::pipeline {

// The trace record and its validation rule are being built beside this pipeline; until they
// land, every run stops here rather than submit an unchecked trace.
Result<std::string> trace_record_text(const json::Value*) {
  return fail_runtime("trace_v2 validation is not available yet");
}

} // namespace ostrel::pipeline
