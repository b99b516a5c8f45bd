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
//     (root, file pattern) per call and each file read once per call (CallContext::file_text),
//     however many searches the analyzers run; each search returns exactly what a fresh walk
//     would. They are safe to call from several threads of the call at once.

#include "common/error.h"
#include "common/stop.h"
#include "context/call_context.h"
#include "json/record.h"
#include "search/content_pattern.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::search {

/// One matching line.
struct SearchMatch {
  std::string file;    // the walked path as text (invalid UTF-8 replaced by U+FFFD)
  uint64_t line = 0;   // 1-based
  std::string content; // the line without its terminator, cut to its first 200 characters
};

/// How many characters of a matching line a SearchMatch keeps.
inline constexpr size_t kMatchContentChars = 200;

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

/// As `search` above, reusing the call's walk and file texts.
Result<std::vector<SearchMatch>> search(CallContext& ctx, std::string_view root,
                                        std::string_view pattern, FilePattern file_pattern);

/// As above with a pattern compiled beforehand (for analyzers that run it on several roots).
Result<std::vector<SearchMatch>> search(CallContext& ctx, std::string_view root,
                                        const ContentPattern& pattern, FilePattern file_pattern);

/// As `search_files` above, reusing the call's walk and file texts.
Result<std::vector<std::string>> search_files(CallContext& ctx, std::string_view root,
                                              std::string_view pattern,
                                              FilePattern file_pattern);

/// As above with a pattern compiled beforehand.
Result<std::vector<std::string>> search_files(CallContext& ctx, std::string_view root,
                                              const ContentPattern& pattern,
                                              FilePattern file_pattern);

} // namespace ostrel::search

template <> struct ostrel::json::RecordTraits<ostrel::search::SearchMatch> {
  static constexpr std::string_view name = "SearchMatch";
  static constexpr auto fields = std::make_tuple(field("file", &search::SearchMatch::file),
                                                 field("line", &search::SearchMatch::line),
                                                 field("content", &search::SearchMatch::content));
};
