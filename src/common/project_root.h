#pragma once
#include <string>
#include <string_view>

namespace ostrel {

/// The process's current directory as text (bytes that are not UTF-8 become U+FFFD), or "."
/// when it cannot be determined.
std::string current_project_root();

/// Replaces every byte sequence that is not UTF-8 by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

} // namespace ostrel
