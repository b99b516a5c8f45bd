#pragma once
// Where the method's names are defined and used, their live ranges and their type states.

#include "trace/v2/analysis_inputs.h"
#include "trace/v2/output.h"

namespace ostrel::trace {

TraceV2Symbols build_symbols(const TraceInputs& in);

} // namespace ostrel::trace
