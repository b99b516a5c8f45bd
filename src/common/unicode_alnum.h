#pragma once
// Unicode character classes that text scans need beyond ASCII.

namespace ostrel {

/// True for an alphanumeric character: Alphabetic, or a number (general category Nd, Nl, No).
bool is_unicode_alphanumeric(char32_t cp);

} // namespace ostrel
