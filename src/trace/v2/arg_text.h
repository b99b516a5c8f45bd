#pragma once
// Reading argument texts of a call written on one line: the argument list between matching
// parentheses, its top-level pieces, and whether a piece is a literal.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::trace {

/// The text between the "(" at `open` and its matching ")", counting nested parentheses and
/// skipping quoted text; nullopt when the parenthesis is not closed on this text.
std::optional<std::string_view> parenthesised_text(std::string_view text, size_t open);

/// The pieces of `text` between the commas outside quotes and brackets, trimmed; empty pieces
/// (a trailing comma) are left out.
std::vector<std::string_view> split_top_level(std::string_view text);

/// A literal: quoted with double or with single quotes at both ends, one of None, null, True,
/// False, true, false, a number, or a braced literal.
bool is_literal_expr(std::string_view text);

/// A plain identifier: ASCII letters, digits and "_" (or any non-ASCII byte), not led by a digit.
bool is_plain_identifier(std::string_view text);

/// Byte of an identifier (ASCII letter, digit, "_", or part of a non-ASCII character).
bool is_identifier_byte(char c);

} // namespace ostrel::trace
