#include "common/os_error.h"

#include <cstring>

namespace ostrel {

// Example: errno 2 gives the platform's text followed by " (os error 2)".
std::string os_error_text(int errnum) {
  return std::string(std::strerror(errnum)) + " (os error " + std::to_string(errnum) + ")";
}

} // namespace ostrel
