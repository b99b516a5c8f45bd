#pragma once
// The state of one Python call: the project root and per-call memos, so that within one call
// each file is read once and parsed once, however many analyzers ask for it. Safe to share
// between the threads of the call.

#include "common/error.h"
#include "common/stop.h"
#include "context/once_map.h"
#include "context/source_parser.h"
#include "json/value.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel {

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

  /// Hands the parsed trees to a background thread to be freed.
  ~CallContext();

  CallContext(const CallContext&) = delete;
  CallContext& operator=(const CallContext&) = delete;

  const std::string& project_root() const { return project_root_; }

  const StopToken& stop() const { return stop_; }
  bool stop_requested() const { return stop_.stop_requested(); }

  /// The file's UTF-8 text, read at most once per call. Errors are those of read_text_file.
  const Result<SharedText>& file_text(const std::string& path);

  /// The file's syntax tree, parsed at most once per call. A read failure comes back as the
  /// read error; a parse failure as the bridge's error (message: the rendered exception). Once
  /// a stop is requested, files not parsed yet fail with stopped_error() instead.
  const Result<SharedTree>& file_tree(const std::string& path);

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

private:
  std::string project_root_;
  SourceParser parser_;
  StopToken stop_;
  OnceMap<Result<SharedText>> texts_;
  OnceMap<Result<SharedTree>> trees_;
  OnceMap<Result<SharedPaths>> walks_;
  OnceMap<Result<json::Value>> analyses_;
  std::mutex parsed_mutex_;
  std::vector<SharedTree> parsed_; // every tree parsed in this call
};

} // namespace ostrel
