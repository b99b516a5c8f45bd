#pragma once
// Finding where a type or function is defined: the project files whose lines match a pattern,
// read and parsed through the call context.

#include "analyzers/analyzer.h"
#include "analyzers/common.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::analyzers {

/// The Python files under the project root with a line matching `pattern`, each once, in the
/// order of their first match. A failed search gives none.
std::vector<std::string> files_with_matching_line(CallContext& ctx, std::string_view pattern);

/// A searched file's text and tree through the context; a path naming the target file is read
/// under the target's own path, so the target is never parsed twice. Nullopt when the file
/// cannot be read or parsed.
std::optional<ParsedFile> parse_searched_file(CallContext& ctx, const std::string& path,
                                              const Target& target);

/// A regular expression matching `text` literally.
std::string regex_literal(std::string_view text);

} // namespace ostrel::analyzers
