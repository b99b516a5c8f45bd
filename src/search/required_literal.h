#pragma once
// A literal text that every match of a regular expression must contain, read from the
// pattern's text: the longest, unless that is a word nearly every Python file holds ("import",
// "class") and the pattern has another literal of three bytes or more. Searching for it first
// (a fast byte search) lets a search skip the regex engine on all lines that cannot match.
//
// Only the top level of the pattern is read: with no alternation there, each run of plain
// characters that no optional quantifier (?, *, {0,...}) touches appears verbatim in every
// match. Anything this reader is not sure about (case-insensitive or extended flags, \Q...\E,
// braces, an alternation) gives no literal, which only costs speed.

#include <string>
#include <string_view>

namespace ostrel::search {

/// The literal, or the empty text when none is certain. `pattern` must compile with RE2.
std::string required_literal(std::string_view pattern);

} // namespace ostrel::search
