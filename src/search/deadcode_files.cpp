#include "search/deadcode_files.h"

#include "common/file_text.h"
#include "common/project_root.h"
#include "search/glob_regex.h"
#include "search/walker.h"

#include <re2/set.h>

namespace ostrel::search {

namespace {

/// The include glob and the exclude globs, compiled.
class PathFilter {
public:
  static Result<PathFilter> compile() {
    PathFilter filter;
    auto include = path_glob_regex(kDefaultInclude);
    if (!include) return fail(include.error());
    filter.include_ = std::move(*include);
    RE2::Options options;
    options.set_log_errors(false);
    filter.excludes_ = std::make_unique<RE2::Set>(options, RE2::UNANCHORED);
    for (const std::string_view glob : kDefaultExcludes) {
      // Each glob is compiled alone first so that a bad one reports RE2's own message.
      auto single = path_glob_regex(glob);
      if (!single) return fail(single.error());
      filter.singles_.push_back(std::move(*single));
      std::string error;
      if (filter.excludes_->Add(path_glob_regex_text(glob), &error) < 0)
        return fail_runtime(error);
      // An exclude that ends in a wildcard keeps matching whatever is appended to a path it
      // matches, so a directory it matches (with its "/") holds nothing to list.
      filter.prunable_ = filter.prunable_ && glob.ends_with('*');
    }
    if (!filter.excludes_->Compile()) return fail_runtime("pattern set too large");
    return filter;
  }

  bool keeps(std::string_view path) const {
    return matches_anywhere(*include_, path) && !excluded(path);
  }

  /// True when nothing under the directory can be kept.
  bool prunes(std::string_view directory) const {
    if (!prunable_) return false;
    std::string with_slash(directory);
    with_slash.push_back('/');
    return excluded(with_slash);
  }

private:
  bool excluded(std::string_view path) const {
    RE2::Set::ErrorInfo error{};
    std::vector<int> hits;
    if (excludes_->Match(re2::StringPiece(path.data(), path.size()), &hits, &error))
      return true;
    if (error.kind == RE2::Set::kNoError) return false;
    // The set's automaton ran out of memory: ask each expression alone.
    for (const Regex& single : singles_)
      if (matches_anywhere(*single, path)) return true;
    return false;
  }

  Regex include_;
  std::vector<Regex> singles_;
  std::unique_ptr<RE2::Set> excludes_;
  bool prunable_ = true;
};

std::string path_text(std::string_view path) {
  return is_valid_utf8(path) ? std::string(path) : utf8_lossy(path);
}

} // namespace

Result<std::vector<std::string>> list_deadcode_files(std::string_view project_root,
                                                     const StopToken& stop) {
  auto filter = PathFilter::compile();
  if (!filter) return fail(filter.error().prefixed("Failed to list files: "));
  std::vector<std::string> files;
  walk(
      project_root,
      [&](const WalkEntry& entry) {
        if (entry.kind == EntryKind::directory) return !filter->prunes(path_text(entry.path));
        if (entry.kind != EntryKind::file) return true;
        // Matched as text; listed as the bytes that name the file.
        if (filter->keeps(path_text(entry.path))) files.emplace_back(entry.path);
        return true;
      },
      stop);
  if (stop.stop_requested()) return fail(stopped_error());
  return files;
}

} // namespace ostrel::search
