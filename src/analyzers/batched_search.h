#pragma once
// Several content searches of one project run as one scan. The analyzers that look for many
// literal names (the classes a file mentions, the import forms of a module) would otherwise
// scan every file of the project once per pattern.

#include "context/call_context.h"
#include "search/project_search.h"

#include <span>
#include <string>
#include <vector>

namespace ostrel::analyzers {

using SearchResult = Result<std::vector<search::SearchMatch>>;

/// For each pattern, exactly what `search::search(ctx, root, pattern, file_pattern)` returns,
/// found by one search for the alternation of the patterns whose matching lines are then sorted
/// out per pattern. Falls back to one search per pattern when the alternation cannot be used.
std::vector<SearchResult> search_each(CallContext& ctx, std::string_view root,
                                      std::span<const std::string> patterns,
                                      search::FilePattern file_pattern);

} // namespace ostrel::analyzers
