#pragma once
// Compiling users' regular expressions with RE2: Perl-style syntax, UTF-8, no logging (a bad
// pattern is reported through the error value, never on standard error).

#include "common/error.h"

#include <re2/re2.h>

#include <memory>
#include <string_view>

namespace ostrel::search {

using Regex = std::shared_ptr<const RE2>;

/// Compiles `pattern` with the given options (logging is always turned off). The error message
/// is RE2's own text, e.g. "missing ): (".
Result<Regex> compile_regex(std::string_view pattern, RE2::Options options = RE2::Options());

/// True when `regex` matches anywhere in `text`.
inline bool matches_anywhere(const RE2& regex, std::string_view text) {
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), regex);
}

} // namespace ostrel::search
