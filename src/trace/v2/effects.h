#pragma once
// Side-effect classification of one call event: from the receiver's inferred type when it is
// known and not built-in, else from words of the call text.

#include "trace/v2/output.h"

#include <string>
#include <string_view>

namespace ostrel::trace {

/// The receiver's type, lower-cased; empty when unknown.
TraceV2EventEffects classify_call(std::string_view receiver_type, std::string_view called_name,
                                  std::string_view call_text);

} // namespace ostrel::trace
