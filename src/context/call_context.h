#pragma once
// The state of one Python call: the project root and per-call memos, so that within one call
// each file is read once and parsed once, however many analyzers ask for it. Safe to share
// between the threads of the call.

#include "common/error.h"
#include "common/stop.h"
#include "context/once_map.h"
#include "context/source_parser.h"
#include "json/value.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

/// A project search that a call is going to make: content search (lines) or file search
/// (whole_file) of `pattern` under `root`, restricted to `file_pattern` when present.
struct PlannedSearch {
  std::string root;
  std::optional<std::string> file_pattern;
  std::string pattern;
  bool whole_file = false;
};

using SharedText = std::shared_ptr<const std::string>;
using SharedTree = std::shared_ptr<const json::Value>;
using SharedPaths = std::shared_ptr<const std::vector<std::string>>;

class CallContext {
public:
  /// `stop` is the caller's request to end the call early (Ctrl-C): work of the call looks at
  /// it between steps and gives up with stopped_error().
  CallContext(std::string project_root, SourceParser parser, StopToken stop = {})
      : project_root_(std::move(project_root)), parser_(std::move(parser)),
        stop_(std::move(stop)) {}

  /// As above, with the parser for call_tree (without one, call_tree gives the whole tree).
  CallContext(std::string project_root, SourceParser parser, CallTreeParser call_tree_parser,
              StopToken stop)
      : project_root_(std::move(project_root)), parser_(std::move(parser)),
        call_tree_parser_(std::move(call_tree_parser)), stop_(std::move(stop)) {}

  /// Hands the parsed trees to a background thread to be freed.
  ~CallContext();

  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;

  const std::string& project_root() const { return project_root_; }

  const StopToken& stop() const { return stop_; }
  bool stop_requested() const { return stop_.stop_requested(); }

  /// The file's source text as the interpreter reads it (read_source_file), read at most once
  /// per call. Errors are those of read_source_file.
  const Result<SharedText>& file_text(const std::string& path);

  /// The file's text when this call already holds it (read, or being read, through
  /// file_text) as the file's very bytes (no mark dropped, no codec applied), else null. Never reads: a project search uses it so as not to read a file
  /// twice, without making the call keep every file it scans.
  SharedText known_text(const std::string& path);

  /// The file's text as the call holds it, or else read afresh without keeping it: for the
  /// files a search found, which the call looks at once and need not hold.
  Result<SharedText> passing_text(const std::string& path);

  /// The file's syntax tree, parsed at most once per call. A read failure comes back as the
  /// read error; a parse failure as the bridge's error (message: the rendered exception). Once
  /// a stop is requested, files not parsed yet fail with stopped_error() instead.
  const Result<SharedTree>& file_tree(const std::string& path);

  /// The file's syntax tree for one look: the call's own when it holds or is making one (the
  /// target's), else parsed afresh and not kept, so that a call that reads many files for a
  /// moment holds one tree at a time. Fails as file_tree does.
  Result<SharedTree> passing_tree(const std::string& path);

  /// For a walk that looks for the calls of `name` only: the call's own tree when it holds or
  /// is making one, else the part of the file's tree that CallTreeParser keeps, not kept
  /// either. Fails as file_tree does.
  Result<SharedTree> call_tree(const std::string& path, std::string_view name);

  /// Parses a text that is not a project file (no memo).
  Result<json::Value> parse_text(std::string_view source) const { return parser_(source); }

  const SourceParser& parser() const { return parser_; }

  /// The files of one project walk: the regular files under `root` whose path fits
  /// `file_pattern`, in walk order. `walk` produces the list (or the file pattern's compile
  /// error) the first time a (root, file pattern) pair is asked for; later searches in this call
  /// reuse it. Analyzers do not call this directly: they use the per-call searches of
  /// search/project_search.h, which read each file through file_text (once per call).
  template <class Walk>
  const Result<SharedPaths>& walked_files(std::string_view root,
                                          const std::optional<std::string_view>& file_pattern,
                                          Walk&& walk) {
    std::string key(root);
    key.push_back('\0'); // cannot occur in a path: separates root from pattern
    if (file_pattern) key.append("=").append(*file_pattern);
    return walks_.get(key, std::forward<Walk>(walk));
  }

  /// The result of one analysis on one target, computed at most once per call, so that an
  /// analysis consumed by several others (the runner's slot, a trace stage) runs once. `key`
  /// names the analysis and its target; `compute` runs on the first request.
  template <class Compute>
  const Result<json::Value>& analysis(const std::string& key, Compute&& compute) {
    return analyses_.get(key, std::forward<Compute>(compute));
  }

  /// Moves a computed analysis result out of the memo, for its last reader: later requests of
  /// the key find an empty value. Nullopt when it has not been computed.
  std::optional<Result<json::Value>> take_analysis(const std::string& key) {
    return analyses_.take(key);
  }

  /// The project searches this call will make, named up front so that one pass over the
  /// project answers them all (see search/project_search.h). Set before the analyses start.
  void set_search_plan(std::function<std::vector<PlannedSearch>()> plan) {
    search_plan_ = std::move(plan);
  }
  bool has_search_plan() const { return static_cast<bool>(search_plan_); }
  std::vector<PlannedSearch> planned_searches() const {
    return search_plan_ ? search_plan_() : std::vector<PlannedSearch>();
  }

  /// One object per call that the search layer makes on first use (its planned results):
  /// `make` runs once; concurrent callers wait for it.
  template <class T, class Make> T& search_state(Make&& make) {
    std::call_once(search_state_once_, [&] { search_state_ = std::make_shared<T>(make()); });
    return *static_cast<T*>(search_state_.get());
  }

private:
  std::string project_root_;
  SourceParser parser_;
  CallTreeParser call_tree_parser_;
  StopToken stop_;
  OnceMap<Result<SharedText>> texts_;
  OnceMap<Result<SharedTree>> trees_;
  OnceMap<Result<SharedPaths>> walks_;
  OnceMap<Result<json::Value>> analyses_;
  std::mutex rewritten_mutex_;
  std::set<std::string> rewritten_; // keys of texts that differ from the file's bytes
  std::mutex parsed_mutex_;
  std::vector<SharedTree> parsed_; // every tree parsed in this call
  std::function<std::vector<PlannedSearch>()> search_plan_;
  std::once_flag search_state_once_;
  std::shared_ptr<void> search_state_;
};

} // namespace ostrel
