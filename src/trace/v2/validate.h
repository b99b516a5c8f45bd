#pragma once
// The check the test-generation pipeline applies to a context document's "trace_v2" member
// before it builds a job.

#include "common/error.h"
#include "json/value.h"

namespace ostrel::trace {

/// Checks the "trace_v2" member of a context document (the four steps); the error's message is
/// one of the three texts.
Result<void> validate_trace_v2(const json::Value& context_document);

} // namespace ostrel::trace
