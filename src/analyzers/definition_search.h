#pragma once
// Finding where a type or function is defined: the project files whose lines match a pattern,
// read and parsed through the call context.

#include "analyzers/analyzer.h"
#include "analyzers/target_tree.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::analyzers {

/// The search pattern of each name: `prefix` + the name as a literal + `suffix`.
std::vector<std::string> definition_patterns(std::span<const std::string> names,
                                             std::string_view prefix, std::string_view suffix);

/// For each name, the Python files ("*.py") under the target's project root with a line
/// matching `prefix` + the name as a literal + `suffix` (regular expressions), each file once,
/// in the order of its first matching line: one search per name, all answered by one pass. A
/// failed search gives none.
std::vector<std::vector<std::string>>
files_with_definition_lines(CallContext& ctx, const Target& target,
                            std::span<const std::string> names, std::string_view prefix,
                            std::string_view suffix);

/// A searched file's text and tree through the context; a path naming the target file is read
/// under the target's own path, so the target is never parsed twice. Nullopt when the file
/// cannot be read or parsed.
std::optional<ParsedFile> parse_searched_file(CallContext& ctx, const std::string& path,
                                              const Target& target);

} // namespace ostrel::analyzers
