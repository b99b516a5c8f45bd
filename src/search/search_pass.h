#pragma once
// One pass over a list of project files that answers several searches at once.
//
// Each file is read once (or taken from the call's texts when the call already holds it) and
// every query is tested on it: first the queries' required literals are looked for together
// (literal_set.h), then each query whose literal the file holds, or that has none, runs its
// own pattern. A query's findings are exactly those of a search of its own: matching lines
// (line queries) or file paths (whole-file queries), in the order of the files and, within a
// file, of the lines.
//
// Files are split across the work pool; each worker reads into a buffer of its own and keeps
// nothing of a file but its findings, so a pass holds the matched lines, not the project.

#include "common/stop.h"
#include "context/call_context.h"
#include "search/call_words.h"
#include "search/content_pattern.h"
#include "search/search_match.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ostrel::search {

/// One search of a pass.
struct PassQuery {
  const ContentPattern* pattern = nullptr;
  bool whole_file = false; // tested once against the whole text, as a file search
};

/// What one query found.
struct PassFindings {
  std::vector<SearchMatch> matches; // line queries
  std::vector<std::string> files;   // whole-file queries
};

/// Runs the queries over `paths` (raw walked paths, in walk order). With a call context the
/// texts it already holds are used instead of reading the files again; the pass adds none.
/// With `call_words`, it also notes the words each file calls (one entry per path), for the
/// searches that only later results can name.
/// A requested stop ends the pass between two files, with the findings cut short: the caller
/// looks at the token and fails with stopped_error().
std::vector<PassFindings> run_pass(std::span<const std::string> paths,
                                   std::span<const PassQuery> queries, CallContext* ctx,
                                   std::vector<CallWords>* call_words = nullptr,
                                   const StopToken& stop = {});

/// How many passes this process has made (a figure for the benchmarks).
uint64_t passes_made();

} // namespace ostrel::search
