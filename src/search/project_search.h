#pragma once
// Project search: regular-expression search over the files of a project walk (walker.h).
//
// Content search tests the pattern against each line of each file; file search tests it once
// against each whole file. Both walk the root, keep regular files only, keep a file only when
// its path (as text, invalid UTF-8 replaced) fits the file pattern when one is given (see
// file_pattern_regex in glob_regex.h), and skip silently every file that cannot be read or is
// not valid UTF-8. Results come in walk order, and within a file in line order.
//
// Two ways in:
//   - the context-free functions walk and read afresh (the Python entries rg_search and
//     rg_search_files);
//   - the per-call functions take the call's CallContext: the project is walked once per
//     (root, file pattern) per call, and the searches the call names up front are answered
//     together in one pass (search_pass.h); each search returns exactly what a fresh walk
//     would. They are safe to call from several threads of the call at once.

#include "common/error.h"
#include "common/stop.h"
#include "context/call_context.h"
#include "json/record.h"
#include "search/content_pattern.h"
#include "search/search_match.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::search {

using FilePattern = std::optional<std::string_view>;

// ---- Context-free -----------------------------------------------------------------------------

/// Every line matching `pattern` in the files under `root`. Fails with RE2's message when the
/// pattern or the file pattern does not compile; a missing root gives no matches. A requested
/// stop ends the search between two files with stopped_error().
Result<std::vector<SearchMatch>> search(std::string_view root, std::string_view pattern,
                                        FilePattern file_pattern, const StopToken& stop = {});

/// The paths (as text) of the files under `root` whose whole text `pattern` matches.
Result<std::vector<std::string>> search_files(std::string_view root, std::string_view pattern,
                                              FilePattern file_pattern,
                                              const StopToken& stop = {});

// ---- Within one call --------------------------------------------------------------------------
// A stop requested through the call's context ends these between two files with
// stopped_error().

/// The walked regular files under `root` that fit `file_pattern` (raw paths, walk order),
/// walked once per call.
const Result<SharedPaths>& project_files(CallContext& ctx, std::string_view root,
                                         FilePattern file_pattern);

/// As `search` above, within a call. The searches the call planned (CallContext's search
/// plan) are answered together by one pass over the project on the first search of the call;
/// a search that was not planned makes a pass of its own, and a search repeated within the
/// call gives what it gave the first time. No search keeps the texts it scans.
Result<std::vector<SearchMatch>> search(CallContext& ctx, std::string_view root,
                                        std::string_view pattern, FilePattern file_pattern);

/// For each pattern, what `search(ctx, root, pattern, file_pattern)` gives; the patterns that
/// were not planned share one pass.
std::vector<Result<std::vector<SearchMatch>>> search_each(CallContext& ctx, std::string_view root,
                                                          std::span<const std::string> patterns,
                                                          FilePattern file_pattern);

/// For each name, what `search(ctx, root, "(?m)\\bNAME\\s*\\(", file_pattern)` gives: the calls
/// of names that the call learns only from its searches' results. When the call's planned pass
/// went over the same (root, file pattern), only the files it saw calling one of the names
/// (search/call_words.h) are read again, not the whole project.
std::vector<Result<std::vector<SearchMatch>>> search_calls(CallContext& ctx, std::string_view root,
                                                           std::span<const std::string> names,
                                                           FilePattern file_pattern);

/// As `search_files` above, within a call.
Result<std::vector<std::string>> search_files(CallContext& ctx, std::string_view root,
                                              std::string_view pattern,
                                              FilePattern file_pattern);

} // namespace ostrel::search

template <> struct ostrel::json::RecordTraits<ostrel::search::SearchMatch> {
  static constexpr std::string_view name = "SearchMatch";
  static constexpr auto fields = std::make_tuple(field("file", &search::SearchMatch::file),
                                                 field("line", &search::SearchMatch::line),
                                                 field("content", &search::SearchMatch::content));
};
