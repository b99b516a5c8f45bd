#pragma once
#include <string>

namespace ostrel {

/// The platform's description of an errno value followed by " (os error N)", the form every
/// operating-system failure takes inside our messages.
std::string os_error_text(int errnum);

} // namespace ostrel
