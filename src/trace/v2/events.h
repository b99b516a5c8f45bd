#pragma once
// The trace's events: one per assignment edge, call, block and returned or raised value, in
// source order with their identifiers.

#include "trace/v2/analysis_inputs.h"
#include "trace/v2/output.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::trace {

/// All events of the method, sorted and numbered "e1", "e2", ...
std::vector<TraceV2Event> build_events(const TraceInputs& in);

/// The call's text as written when it is a well-formed call, else rebuilt from the called name
/// and the argument bindings, else "unknown_call()".
std::string call_text(const analyzers::CalledFunctionCall& call);

/// The object a method is called on: the call's target without its last ".name"; none for a
/// call of a bare name.
std::optional<std::string> call_receiver(const analyzers::CalledFunctionCall& call);

/// Sorts stably by line, kind rank and code, then numbers the events.
void order_events(std::vector<TraceV2Event>& events);

} // namespace ostrel::trace
