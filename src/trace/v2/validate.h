#pragma once
// The check the test-generation pipeline applies to a context document's "trace_v2" member
// before it builds a job.

#include "common/error.h"
#include "json/value.h"

namespace ostrel::trace {

/// Checks the "trace_v2" member of a context document: it is an object, it has the members
/// "events", "callers", "symbols" and "summary", and it reads as the trace's record. The
/// error's message says which check failed: "trace_v2_invalid: reason=missing_or_not_object",
/// "trace_v2_invalid: reason=missing_required_keys keys=<the missing, comma-separated>" or
/// "trace_v2_invalid: reason=invalid_shape error=<the reader's message>".
Result<void> validate_trace_v2(const json::Value& context_document);

} // namespace ostrel::trace
