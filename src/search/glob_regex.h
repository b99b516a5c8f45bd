#pragma once
// The two simple glob translations of the project search. Both give unanchored expressions
// ending in "$": a glob keeps every path that *ends* with text fitting it, so "*.py" keeps any
// path ending in .py and "**/venv/**" any path containing "/venv/". (Ignore files use the full
// gitignore language instead: see ignore_glob.h.)

#include "common/error.h"
#include "search/regex.h"

#include <string>
#include <string_view>

namespace ostrel::search {

/// The file-pattern translation of `search`/`search_files`: every "." becomes "\.", every "*"
/// becomes ".*", then "$" is appended. No other character is special to the glob, so regex
/// metacharacters in it keep their regex meaning. A translation that does not compile fails
/// with "invalid glob '<glob>': " and what is wrong, never with the translated expression.
std::string file_pattern_regex_text(std::string_view glob);
Result<Regex> file_pattern_regex(std::string_view glob);

/// The full translation used by the dead-code listing: a backslash before each of
/// `$ ( ) + . [ \ ] ^ { | }`, "*" to ".*" (so "**" is two of them), "?" to ".", then "$".
std::string path_glob_regex_text(std::string_view glob);
Result<Regex> path_glob_regex(std::string_view glob);

} // namespace ostrel::search
