#include "search/project_search.h"

#include "common/file_text.h"
#include "common/project_root.h"
#include "search/glob_regex.h"
#include "search/walker.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::search {

namespace {

/// The compiled file pattern, or null when there is none.
Result<Regex> compile_file_pattern(FilePattern file_pattern) {
  if (!file_pattern) return Regex();
  return file_pattern_regex(*file_pattern);
}

bool fits(const Regex& file_pattern, std::string_view path) {
  if (!file_pattern) return true;
  if (is_valid_utf8(path)) return matches_anywhere(*file_pattern, path);
  return matches_anywhere(*file_pattern, utf8_lossy(path));
}

/// Whole-file reads into one buffer reused from file to file, to spare an allocation and a
/// clearing pass per file.
class FileReader {
public:
  /// The file's bytes, valid until the next read; nullopt when it cannot be read.
  std::optional<std::string_view> read(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return std::nullopt;
    }
    // Room for one byte more than the size, so the end of the file shows in the first reads.
    reserve(static_cast<size_t>(st.st_size) + 1);
    size_t used = 0;
    for (;;) {
      if (used == capacity_) reserve(capacity_ * 2);
      const ssize_t n = ::read(fd, data_.get() + used, capacity_ - used);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        ::close(fd);
        return std::nullopt;
      }
      used += static_cast<size_t>(n);
    }
    ::close(fd);
    return std::string_view(data_.get(), used);
  }

private:
  void reserve(size_t size) {
    if (size <= capacity_) return;
    auto bigger = std::make_unique_for_overwrite<char[]>(size);
    if (data_) std::memcpy(bigger.get(), data_.get(), capacity_);
    data_ = std::move(bigger);
    capacity_ = size;
  }

  std::unique_ptr<char[]> data_;
  size_t capacity_ = 0;
};

/// Appends the matches of one file. The text is checked for UTF-8 only once it has a match: a
/// file without matches contributes nothing either way.
void collect_matches(const ContentPattern& pattern, std::string_view path, std::string_view text,
                     bool text_is_checked, std::vector<SearchMatch>& out) {
  std::string file;
  pattern.for_each_matching_line(text, [&](uint64_t number, std::string_view line) {
    if (file.empty()) {
      if (!text_is_checked && !is_valid_utf8(text)) return false;
      file = utf8_lossy(path);
    }
    out.push_back({file, number, std::string(first_chars(line, kMatchContentChars))});
    return true;
  });
}

/// Calls `on_file(path)` for each regular file of the walk that fits the file pattern, until
/// a stop is requested.
template <class OnFile> void for_each_file(std::string_view root, const Regex& file_pattern,
                                           const StopToken& stop, OnFile&& on_file) {
  walk(
      root,
      [&](const WalkEntry& entry) {
        if (entry.kind == EntryKind::file && fits(file_pattern, entry.path)) on_file(entry.path);
        return true;
      },
      stop);
}

} // namespace

Result<std::vector<SearchMatch>> search(std::string_view root, std::string_view pattern,
                                        FilePattern file_pattern, const StopToken& stop) {
  auto compiled = ContentPattern::compile(pattern);
  if (!compiled) return fail(compiled.error());
  auto filter = compile_file_pattern(file_pattern);
  if (!filter) return fail(filter.error());
  std::vector<SearchMatch> matches;
  std::string path;
  FileReader reader;
  for_each_file(root, *filter, stop, [&](std::string_view walked) {
    path.assign(walked);
    if (auto text = reader.read(path)) collect_matches(*compiled, path, *text, false, matches);
  });
  if (stop.stop_requested()) return fail(stopped_error());
  return matches;
}

Result<std::vector<std::string>> search_files(std::string_view root, std::string_view pattern,
                                              FilePattern file_pattern, const StopToken& stop) {
  auto compiled = ContentPattern::compile(pattern);
  if (!compiled) return fail(compiled.error());
  auto filter = compile_file_pattern(file_pattern);
  if (!filter) return fail(filter.error());
  std::vector<std::string> files;
  std::string path;
  FileReader reader;
  for_each_file(root, *filter, stop, [&](std::string_view walked) {
    path.assign(walked);
    auto text = reader.read(path);
    if (text && compiled->matches_text(*text) && is_valid_utf8(*text))
      files.push_back(utf8_lossy(path));
  });
  if (stop.stop_requested()) return fail(stopped_error());
  return files;
}

const Result<SharedPaths>& project_files(CallContext& ctx, std::string_view root,
                                         FilePattern file_pattern) {
  return ctx.walked_files(root, file_pattern, [&]() -> Result<SharedPaths> {
    auto filter = compile_file_pattern(file_pattern);
    if (!filter) return fail(filter.error());
    auto files = std::make_shared<std::vector<std::string>>();
    for_each_file(root, *filter, ctx.stop(),
                  [&](std::string_view path) { files->emplace_back(path); });
    if (ctx.stop_requested()) return fail(stopped_error()); // a cut walk is no answer
    return files;
  });
}

Result<std::vector<SearchMatch>> search(CallContext& ctx, std::string_view root,
                                        const ContentPattern& pattern, FilePattern file_pattern) {
  const auto& files = project_files(ctx, root, file_pattern);
  if (!files) return fail(files.error());
  std::vector<SearchMatch> matches;
  for (const std::string& path : **files) {
    if (ctx.stop_requested()) return fail(stopped_error());
    const auto& text = ctx.file_text(path);
    if (text) collect_matches(pattern, path, **text, true, matches);
  }
  return matches;
}

Result<std::vector<SearchMatch>> search(CallContext& ctx, std::string_view root,
                                        std::string_view pattern, FilePattern file_pattern) {
  auto compiled = ContentPattern::compile(pattern);
  if (!compiled) return fail(compiled.error());
  return search(ctx, root, *compiled, file_pattern);
}

Result<std::vector<std::string>> search_files(CallContext& ctx, std::string_view root,
                                              const ContentPattern& pattern,
                                              FilePattern file_pattern) {
  const auto& files = project_files(ctx, root, file_pattern);
  if (!files) return fail(files.error());
  std::vector<std::string> found;
  for (const std::string& path : **files) {
    if (ctx.stop_requested()) return fail(stopped_error());
    const auto& text = ctx.file_text(path);
    if (text && pattern.matches_text(**text)) found.push_back(utf8_lossy(path));
  }
  return found;
}

Result<std::vector<std::string>> search_files(CallContext& ctx, std::string_view root,
                                              std::string_view pattern,
                                              FilePattern file_pattern) {
  auto compiled = ContentPattern::compile(pattern);
  if (!compiled) return fail(compiled.error());
  return search_files(ctx, root, *compiled, file_pattern);
}

} // namespace ostrel::search
