#pragma once
// Strict comparison of two JSON values: the same kinds (signed, unsigned and floating numbers
// apart), the same members and elements, the same values.

#include "json/value.h"

#include <optional>
#include <string>

namespace ostrel::json {

/// Nullopt when `a` and `b` are the same value, kind for kind (two NaNs are the same; 0.0 and
/// -0.0 are not). Otherwise where they first differ, as a path from the root ("/body/0/value")
/// followed by ": " and what differs.
std::optional<std::string> first_difference(const Value& a, const Value& b);

} // namespace ostrel::json
