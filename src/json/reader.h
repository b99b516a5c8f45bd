#pragma once
// Strict JSON text reader. Its messages follow the vocabulary of the common strict readers
// ("expected value at line 1 column 5", "recursion limit exceeded at ..."), because callers
// pass them on to users verbatim.

#include "json/value.h"

#include <expected>
#include <string>
#include <string_view>

namespace ostrel::json {

inline constexpr int kMaxNesting = 128;

/// Parses one JSON document. Arrays and objects may nest at most `kMaxNesting` levels.
/// Non-negative integers that fit become unsigned, negative ones signed, others floats.
/// A duplicate key keeps its last value.
std::expected<Value, std::string> parse(std::string_view text);

/// As parse, but a key repeated within one object is an error ("duplicate field `k`"), as
/// typed record reads require.
std::expected<Value, std::string> parse_strict(std::string_view text);

/// " at line L column C" for the end of the document (trailing white space ignored).
std::string end_position_suffix(std::string_view text);

} // namespace ostrel::json
