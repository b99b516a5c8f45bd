#pragma once
// Several content searches of one project answered together. The analyzers that look for many
// literal names (the classes a file mentions, the import forms of a module) would otherwise
// scan the project once per pattern.

#include "context/call_context.h"
#include "search/project_search.h"

#include <span>
#include <string>
#include <vector>

namespace ostrel::analyzers {

using SearchResult = Result<std::vector<search::SearchMatch>>;

/// For each pattern, exactly what `search::search(ctx, root, pattern, file_pattern)` returns;
/// the patterns share one pass over the project (or the call's planned pass).
inline std::vector<SearchResult> search_each(CallContext& ctx, std::string_view root,
                                             std::span<const std::string> patterns,
                                             search::FilePattern file_pattern) {
  return search::search_each(ctx, root, patterns, file_pattern);
}

} // namespace ostrel::analyzers
