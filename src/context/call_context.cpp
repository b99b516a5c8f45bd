#include "context/call_context.h"

#include "common/file_text.h"
#include "common/source_text.h"
#include "context/background_release.h"

#include <climits>
#include <unistd.h>
#include <vector>

namespace ostrel {
namespace {

/// The memo key of a path, so that one file spelled two ways ("a.py" from the current
/// directory, "/proj/a.py" from a project walk) is read and parsed once. Only rewrites that
/// cannot change which file is meant: a relative path is joined to the current directory, and
/// "." components and repeated separators are dropped. ".." stays (after a symbolic link it
/// leads elsewhere), and so does a trailing separator (it makes reading a file fail).
std::string memo_key(const std::string& path) {
  if (path.empty()) return path;
  std::string full;
  if (path.front() != '/') {
    std::vector<char> cwd(PATH_MAX);
    if (::getcwd(cwd.data(), cwd.size()) == nullptr) return path;
    full.assign(cwd.data()).push_back('/');
  }
  full.append(path);
  std::string key;
  size_t start = 0;
  bool directory = false;
  while (start <= full.size()) {
    size_t end = full.find('/', start);
    if (end == std::string::npos) end = full.size();
    const std::string_view part(full.data() + start, end - start);
    directory = part.empty() || part == ".";
    if (!directory) key.append("/").append(part);
    start = end + 1;
  }
  if (directory || key.empty()) key.push_back('/');
  return key;
}

} // namespace

const Result<SharedText>& CallContext::file_text(const std::string& path) {
  std::string key = memo_key(path);
  return texts_.get(key, [&]() -> Result<SharedText> {
    bool rewritten = false;
    auto text = read_source_file(path, &rewritten);
    if (!text) return fail(text.error());
    if (rewritten) {
      std::lock_guard lock(rewritten_mutex_);
      rewritten_.insert(key);
    }
    return std::make_shared<const std::string>(std::move(*text));
  });
}

SharedText CallContext::known_text(const std::string& path) {
  const std::string key = memo_key(path);
  const auto* text = texts_.find(key);
  if (text == nullptr || !*text) return nullptr;
  // A search reads bytes: a text decoded from other bytes is not what it would read. (Marked
  // before the memo's text is published, so this cannot miss it.)
  std::lock_guard lock(rewritten_mutex_);
  if (rewritten_.contains(key)) return nullptr;
  return **text;
}

Result<SharedText> CallContext::passing_text(const std::string& path) {
  if (SharedText known = known_text(path)) return known;
  auto text = read_text_file(path);
  if (!text) return fail(text.error());
  return std::make_shared<const std::string>(std::move(*text));
}

const Result<SharedTree>& CallContext::file_tree(const std::string& path) {
  return trees_.get(memo_key(path), [&]() -> Result<SharedTree> {
    // A parse holds the interpreter lock and cannot be cut short: none starts after a stop.
    if (stop_requested()) return fail(stopped_error());
    const auto& text = file_text(path);
    if (!text) return fail(text.error());
    auto tree = parser_(**text);
    if (!tree) return fail(tree.error());
    auto shared = std::make_shared<const json::Value>(std::move(*tree));
    std::lock_guard lock(parsed_mutex_);
    parsed_.push_back(shared);
    return shared;
  });
}

Result<SharedTree> CallContext::passing_tree(const std::string& path) {
  if (trees_.contains(memo_key(path))) return file_tree(path);
  if (stop_requested()) return fail(stopped_error());
  const auto& text = file_text(path);
  if (!text) return fail(text.error());
  auto tree = parser_(**text);
  if (!tree) return fail(tree.error());
  return std::make_shared<const json::Value>(std::move(*tree));
}

Result<SharedTree> CallContext::call_tree(const std::string& path, std::string_view name) {
  if (!call_tree_parser_ || trees_.contains(memo_key(path))) return passing_tree(path);
  if (stop_requested()) return fail(stopped_error());
  const auto& text = file_text(path);
  if (!text) return fail(text.error());
  auto tree = call_tree_parser_(**text, name);
  if (!tree) return fail(tree.error());
  return std::make_shared<const json::Value>(std::move(*tree));
}

CallContext::~CallContext() {
  trees_.clear(); // so that the background thread holds the last references
  for (auto& tree : parsed_) release_in_background(std::move(tree));
  if (!stop_requested()) return;
  // The caller of a stopped call waits for it to end, and the texts and documents of a large
  // project take a tenth of a second to free: the background frees them. Failures stay here,
  // as they may hold Python exceptions, which the background must not touch.
  release_in_background(std::make_shared<std::vector<Result<SharedText>>>(texts_.take()));
  auto documents = std::make_shared<std::vector<json::Value>>();
  for (auto& analysis : analyses_.take()) {
    if (analysis) documents->push_back(std::move(*analysis));
  }
  release_in_background(std::move(documents));
}

} // namespace ostrel
