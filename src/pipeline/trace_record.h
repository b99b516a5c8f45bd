#pragma once
// The context document's "trace_v2" member, checked before a job is built and written for the
// payload with its members in the trace record's declaration order.

#include "common/error.h"
#include "json/value.h"

#include <string>

namespace ostrel::pipeline {

/// Validates the member (a missing document or member counts as an empty object) and returns
/// its compact text in declaration order. Failure: RuntimeError with one of the
/// "trace_v2_invalid: reason=..." messages.
Result<std::string> trace_record_text(const json::Value* context_document);

} // namespace ostrel::pipeline
