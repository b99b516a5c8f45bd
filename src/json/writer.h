#pragma once
// Compact JSON writer with the rules of the module boundary: no white space, keys in byte
// order (the map's own order), raw UTF-8, short escapes for the usual control characters and
// \u00xx for the rest, integers in decimal, floats in shortest round-trip form that always
// reads back as a float (0.0, 100.0, 1e+300), non-finite floats as null.

#include "json/value.h"

#include <expected>
#include <string>
#include <string_view>

namespace ostrel::json {

/// Appends the compact text of `v` to `out`. A byte of a string or key that is not part of
/// well-formed UTF-8 is written as the escape \udcXX (XX its value), the lone surrogate by which
/// Python's surrogateescape names it (os.fsdecode), so json.loads then os.fsencode give it back.
/// Fails only on binary values.
std::expected<void, std::string> write(const Value& v, std::string& out);

/// The compact text of `v`.
std::expected<std::string, std::string> to_text(const Value& v);

/// Appends a JSON string literal (quotes included) for `s`.
void write_string(std::string_view s, std::string& out);
/// Appends what goes between the quotes of that literal.
void write_string_body(std::string_view s, std::string& out);

/// Appends the float rule's text for `d`.
void write_double(double d, std::string& out);

} // namespace ostrel::json
