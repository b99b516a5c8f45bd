#include "search/search_pass.h"

#include "common/file_text.h"
#include "common/project_root.h"
#include "search/literal_set.h"

#include <tbb/blocked_range.h>
#include <tbb/enumerable_thread_specific.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::search {

namespace {

std::atomic<uint64_t> g_passes{0};

/// Files handed to a worker at a time: small enough to balance files of very different sizes.
constexpr size_t kFilesPerTask = 8;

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

/// The queries' literals, shared out: a query without one (or with one too short to look
/// for) is tested on every file.
struct Prefilter {
  LiteralSet literals;
  std::vector<int> literal_of; // per query: index into `literals`, or -1

  static Prefilter make(std::span<const PassQuery> queries) {
    std::vector<std::string> texts;
    std::vector<int> literal_of;
    for (const auto& query : queries) {
      const std::string_view literal = query.pattern->prefilter_literal();
      if (literal.size() < LiteralSet::kMinLength) {
        literal_of.push_back(-1);
        continue;
      }
      int index = -1;
      for (size_t i = 0; i < texts.size(); ++i)
        if (texts[i] == literal) index = static_cast<int>(i);
      if (index < 0) {
        index = static_cast<int>(texts.size());
        texts.emplace_back(literal);
      }
      literal_of.push_back(index);
    }
    return {LiteralSet(std::move(texts)), std::move(literal_of)};
  }
};

/// What one file gave: per query with findings, its matching lines or (whole-file) a mark.
struct FileFindings {
  std::vector<std::pair<uint32_t, std::vector<SearchMatch>>> lines;
  std::vector<uint32_t> whole;
};

struct Worker {
  FileReader reader;
  std::vector<char> present;
};

/// Tests every query on one file's text. `checked`: the text is known to be UTF-8; otherwise
/// it is checked once a query finds something (a file without findings is skipped either way).
void scan_file(std::span<const PassQuery> queries, const Prefilter& prefilter,
               const std::string& path, std::string_view text, bool checked, Worker& worker,
               FileFindings& out) {
  worker.present.assign(prefilter.literals.size(), 0);
  prefilter.literals.find_present(text, worker.present);
  std::optional<bool> valid;
  if (checked) valid = true;
  auto is_valid = [&] {
    if (!valid) valid = is_valid_utf8(text);
    return *valid;
  };
  std::string file; // the path as text, made on the first finding
  for (size_t q = 0; q < queries.size(); ++q) {
    const int literal = prefilter.literal_of[q];
    if (literal >= 0 && !worker.present[static_cast<size_t>(literal)]) continue;
    const ContentPattern& pattern = *queries[q].pattern;
    if (queries[q].whole_file) {
      if (pattern.matches_text(text) && is_valid()) out.whole.push_back(static_cast<uint32_t>(q));
      continue;
    }
    std::vector<SearchMatch> matches;
    pattern.for_each_matching_line(text, [&](uint64_t number, std::string_view line) {
      if (!is_valid()) return false;
      if (file.empty()) file = path; // bytes: the boundary decodes it as os.fsdecode
      matches.push_back({file, number, std::string(first_chars(line, kMatchContentChars))});
      return true;
    });
    if (!matches.empty()) out.lines.emplace_back(static_cast<uint32_t>(q), std::move(matches));
  }
}

} // namespace

std::vector<PassFindings> run_pass(std::span<const std::string> paths,
                                   std::span<const PassQuery> queries, CallContext* ctx,
                                   std::vector<CallWords>* call_words, const StopToken& stop) {
  g_passes.fetch_add(1, std::memory_order_relaxed);
  std::vector<PassFindings> results(queries.size());
  if (call_words != nullptr) call_words->assign(paths.size(), CallWords());
  if ((queries.empty() && call_words == nullptr) || paths.empty()) return results;
  const Prefilter prefilter = Prefilter::make(queries);
  std::vector<FileFindings> per_file(paths.size());
  tbb::enumerable_thread_specific<Worker> workers;
  auto scan_range = [&](const tbb::blocked_range<size_t>& range) {
    Worker& worker = workers.local();
    for (size_t i = range.begin(); i != range.end(); ++i) {
      if (stop.stop_requested()) return;
      const std::string& path = paths[i];
      SharedText known = ctx != nullptr ? ctx->known_text(path) : nullptr;
      std::optional<std::string_view> text;
      if (known) text = *known;
      else text = worker.reader.read(path);
      if (!text) continue;
      scan_file(queries, prefilter, path, *text, known != nullptr, worker, per_file[i]);
      if (call_words != nullptr) (*call_words)[i] = CallWords::of(*text);
    }
  };
  // Isolated: a worker waiting for its part must not pick up an outer task of the call.
  tbb::this_task_arena::isolate([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, paths.size(), kFilesPerTask), scan_range,
                      tbb::simple_partitioner());
  });
  // Merged in walk order.
  for (size_t i = 0; i < paths.size(); ++i) {
    FileFindings& found = per_file[i];
    for (auto& [q, matches] : found.lines) {
      auto& out = results[q].matches;
      out.insert(out.end(), std::make_move_iterator(matches.begin()),
                 std::make_move_iterator(matches.end()));
    }
    for (const uint32_t q : found.whole) results[q].files.push_back(paths[i]);
  }
  return results;
}

uint64_t passes_made() { return g_passes.load(std::memory_order_relaxed); }

} // namespace ostrel::search
