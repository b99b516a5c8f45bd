#pragma once
// Text helpers of the trace: identifier scans and the splitting of argument texts.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::trace {

/// Adds the identifiers of `text` to `out`: the maximal runs of Unicode alphanumerics and "_"
/// whose first character is not a decimal digit ("x1 + 2y" gives x1 only).
void add_identifiers(std::string_view text, std::set<std::string>& out);

/// The identifiers of `text`, each once, in ascending byte order.
std::vector<std::string> identifiers(std::string_view text);

/// The position of the first `wanted` byte at or after `from` that stands outside quotes and
/// brackets (depth counted from `from`); npos when there is none.
size_t find_top_level(std::string_view text, char wanted, size_t from = 0);

/// Splits "name=value" at its first "=" outside quotes and brackets, both sides trimmed;
/// nullopt when there is no such "=" or either side is empty ("**options").
std::optional<std::pair<std::string, std::string>> split_keyword(std::string_view text);

/// The text without leading and trailing white space.
std::string_view trim(std::string_view text);

} // namespace ostrel::trace
