#include "pipeline/test_examples.h"

#include "ast/lines.h"
#include "common/file_text.h"
#include "common/project_root.h"
#include "common/utf8.h"
#include "json/reader.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <dirent.h>
#include <locale.h>
#include <sys/stat.h>
#include <unordered_set>
#include <wctype.h>

namespace ostrel::pipeline {
namespace {

constexpr size_t kByMethod = 2;
constexpr size_t kByClass = 2;
constexpr size_t kByLocation = 2;
constexpr size_t kPerSubdirectory = 2;
constexpr size_t kBySubdirectory = 6;
constexpr size_t kMostRecent = 3;

struct FileTime {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
};

bool is_later(const FileTime& a, const FileTime& b) {
  if (a.seconds != b.seconds) return a.seconds > b.seconds;
  return a.nanoseconds > b.nanoseconds;
}

FileTime time_of(const struct stat& st) { return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec}; }

struct Candidate {
  std::string path;
  FileTime modified;
};

/// `name` appended to `base` the way paths join: an absolute name replaces the base.
std::string join_path(std::string_view base, std::string_view name) {
  if (base.empty() || name.starts_with('/')) return std::string(name);
  std::string out(base);
  if (!out.ends_with('/')) out.push_back('/');
  out.append(name);
  return out;
}

/// The path's components: "/" for a root, a leading "." kept, empty and inner "." pieces dropped.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  if (path.starts_with('/')) out.push_back("/");
  size_t pos = 0;
  while (pos <= path.size()) {
    const size_t slash = std::min(path.find('/', pos), path.size());
    const std::string_view piece = path.substr(pos, slash - pos);
    if (!piece.empty() && (piece != "." || out.empty())) out.push_back(piece);
    pos = slash + 1;
  }
  return out;
}

bool is_normal(std::string_view component) {
  return component != "/" && component != "." && component != "..";
}

/// The path relative to `root` when it begins with root's whole components, else nullopt.
std::optional<std::string> strip_root(std::string_view path, std::string_view root) {
  const auto parts = components(path);
  const auto prefix = components(root);
  if (prefix.size() > parts.size() || !std::equal(prefix.begin(), prefix.end(), parts.begin()))
    return std::nullopt;
  std::string out;
  for (size_t i = prefix.size(); i < parts.size(); ++i) {
    if (!out.empty()) out.push_back('/');
    out.append(parts[i]);
  }
  return out;
}

/// A file name's extension as paths define it: after the last dot, unless that dot starts it.
bool has_py_extension(std::string_view name) {
  const size_t dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "py";
}

/// The name without its last extension (".hidden" keeps its dot).
std::string_view file_stem(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::optional<struct stat> link_status(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

std::optional<struct stat> status(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool is_directory(const std::string& path) {
  const auto st = status(path);
  return st && S_ISDIR(st->st_mode);
}

/// The names in a directory, sorted by bytes so that equal times always break the same way;
/// empty when it cannot be listed.
std::vector<std::string> list_directory(const std::string& dir) {
  std::vector<std::string> names;
  DIR* handle = ::opendir(dir.c_str());
  if (handle == nullptr) return names;
  while (const dirent* entry = ::readdir(handle)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.emplace_back(name);
  }
  ::closedir(handle);
  std::sort(names.begin(), names.end());
  return names;
}

void walk_test_files(const std::string& dir, std::vector<Candidate>& out) {
  for (const auto& name : list_directory(dir)) {
    std::string path = join_path(dir, name);
    // Links are not followed: a link is neither a regular file nor a directory here.
    const auto st = link_status(path);
    if (!st) continue;
    if (S_ISDIR(st->st_mode)) {
      walk_test_files(path, out);
    } else if (S_ISREG(st->st_mode) && has_py_extension(name) &&
               static_cast<uint64_t>(st->st_size) <= kMaxTestFileBytes) {
      out.push_back({std::move(path), time_of(*st)});
    }
  }
}

/// Python files of at most the size limit anywhere under `dir`; unreadable entries skipped.
std::vector<Candidate> collect_test_files(const std::string& dir) {
  std::vector<Candidate> out;
  walk_test_files(dir, out);
  return out;
}

void order_newest_first(std::vector<Candidate>& files) {
  std::stable_sort(files.begin(), files.end(), [](const Candidate& a, const Candidate& b) {
    return is_later(a.modified, b.modified);
  });
}

bool is_usable_content(std::string_view content) {
  return content.size() < kMaxTestFileBytes && !ast::trim(content).empty();
}

std::optional<std::string> read_usable(const std::string& path) {
  auto text = read_text_file(path);
  if (!text || !is_usable_content(*text)) return std::nullopt;
  return std::move(*text);
}

TestExample make_example(std::string_view path, std::string content, std::string_view root) {
  const auto parts = components(path);
  std::string name = "unknown";
  if (!parts.empty() && is_normal(parts.back())) name = std::string(parts.back());
  const auto relative = strip_root(path, root);
  // Paths stay bytes: the document writes those that are not UTF-8 as \udcXX escapes.
  return {std::move(name), std::string(relative ? *relative : path), std::move(content)};
}

/// Examples are ordered by the time of the file their path names under the project root; a
/// time that cannot be read counts as the epoch.
struct TimedExample {
  TestExample example;
  FileTime modified;
};

std::vector<TimedExample> with_times(std::vector<TestExample> examples, std::string_view root) {
  std::vector<TimedExample> out;
  out.reserve(examples.size());
  for (auto& example : examples) {
    const auto st = status(join_path(root, example.path));
    out.push_back({std::move(example), st ? time_of(*st) : FileTime{}});
  }
  return out;
}

std::vector<TestExample> without_times(std::vector<TimedExample> timed, size_t limit) {
  std::vector<TestExample> out;
  for (auto& item : timed) {
    if (out.size() == limit) break;
    out.push_back(std::move(item.example));
  }
  return out;
}

std::vector<TestExample> newest_examples(std::vector<TestExample> examples, std::string_view root,
                                         size_t limit) {
  auto timed = with_times(std::move(examples), root);
  std::stable_sort(timed.begin(), timed.end(), [](const TimedExample& a, const TimedExample& b) {
    return is_later(a.modified, b.modified);
  });
  return without_times(std::move(timed), limit);
}

/// Every candidate (already newest first) whose usable content contains `needle`.
std::vector<TestExample> examples_mentioning(const std::vector<Candidate>& files,
                                             std::string_view needle, std::string_view root) {
  std::vector<TestExample> out;
  for (const auto& file : files) {
    auto content = read_usable(file.path);
    if (!content || content->find(needle) == std::string::npos) continue;
    out.push_back(make_example(file.path, std::move(*content), root));
  }
  return out;
}

/// Examples from the candidates in their order, usable ones only, until `limit` are built.
std::vector<TestExample> first_usable(const std::vector<Candidate>& files, size_t limit,
                                      std::string_view root) {
  std::vector<TestExample> out;
  for (const auto& file : files) {
    if (out.size() == limit) break;
    auto content = read_usable(file.path);
    if (content) out.push_back(make_example(file.path, std::move(*content), root));
  }
  return out;
}

std::vector<TestExample> by_method(std::vector<Candidate> files, std::string_view method_name,
                                   std::string_view root) {
  order_newest_first(files);
  return newest_examples(examples_mentioning(files, method_name, root), root, kByMethod);
}

/// The UTF-8 locale whose character tables give Unicode's lower-case mappings; null when the
/// system has none (then only ASCII letters are lowered).
locale_t unicode_ctype() {
  static const locale_t locale = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (l == locale_t{}) l = ::newlocale(LC_CTYPE_MASK, "en_US.UTF-8", locale_t{});
    return l;
  }();
  return locale;
}

/// Decodes valid UTF-8 (the class name came from a Python str).
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    i += decode_utf8_at(text, i, cp);
    out.push_back(cp);
  }
  return out;
}

/// Unicode lower case of a text (class names need not be ASCII: "Ärger" gives "ärger"). The
/// two context rules of the full mapping are kept: capital I with dot above becomes i and a
/// combining dot, and a capital sigma that ends a word becomes the final sigma.
std::string unicode_lower(std::string_view text) {
  const locale_t locale = unicode_ctype();
  const auto letter = [&](char32_t cp) {
    if (locale == locale_t{}) return cp < 0x80 && std::isalpha(static_cast<int>(cp)) != 0;
    return ::iswalpha_l(static_cast<wint_t>(cp), locale) != 0;
  };
  const auto cps = code_points(text);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < cps.size(); ++i) {
    const char32_t cp = cps[i];
    if (cp == 0x130) {
      out.append("i\xCC\x87");
    } else if (cp == 0x3A3) {
      const bool ends_word =
          i > 0 && letter(cps[i - 1]) && (i + 1 == cps.size() || !letter(cps[i + 1]));
      append_utf8(out, ends_word ? 0x3C2 : 0x3C3);
    } else if (cp >= 'A' && cp <= 'Z') {
      out.push_back(static_cast<char>(cp - 'A' + 'a'));
    } else if (cp < 0x80 || locale == locale_t{}) {
      append_utf8(out, cp);
    } else {
      append_utf8(out, static_cast<char32_t>(::towlower_l(static_cast<wint_t>(cp), locale)));
    }
  }
  return out;
}

/// As by_method, but the file named "<class>_test.py" (lower case) comes first.
std::vector<TestExample> by_class(std::vector<Candidate> files, std::string_view class_name,
                                  std::string_view root) {
  order_newest_first(files);
  const std::string preferred = unicode_lower(class_name) + "_test.py";
  auto timed = with_times(examples_mentioning(files, class_name, root), root);
  std::stable_sort(timed.begin(), timed.end(), [&](const TimedExample& a, const TimedExample& b) {
    const bool a_preferred = a.example.name == preferred;
    const bool b_preferred = b.example.name == preferred;
    if (a_preferred != b_preferred) return a_preferred;
    return is_later(a.modified, b.modified);
  });
  return without_times(std::move(timed), kByClass);
}

/// Names the target's path suggests: its directories from the nearest outward, then its stem.
std::vector<std::string> location_names(std::string_view file_path) {
  const auto parts = components(file_path);
  std::vector<std::string> names;
  if (parts.empty()) return names;
  for (size_t i = parts.size() - 1; i-- > 0;)
    if (is_normal(parts[i])) names.emplace_back(parts[i]);
  if (is_normal(parts.back())) names.emplace_back(file_stem(parts.back()));
  return names;
}

std::vector<TestExample> by_location(const std::string& test_dir, std::string_view file_path,
                                     std::string_view root) {
  std::vector<Candidate> files;
  // A name met twice (orders/orders.py) would list the same files twice.
  std::unordered_set<std::string> seen;
  for (const auto& name : location_names(file_path)) {
    if (!seen.insert(name).second) continue;
    const std::string dir = join_path(test_dir, name);
    if (!is_directory(dir)) continue;
    auto found = collect_test_files(dir);
    files.insert(files.end(), std::make_move_iterator(found.begin()),
                 std::make_move_iterator(found.end()));
  }
  order_newest_first(files);
  return newest_examples(first_usable(files, kByLocation, root), root, kByLocation);
}

std::vector<TestExample> by_subdirectory(const std::string& test_dir, std::string_view root) {
  std::vector<Candidate> kept;
  for (const auto& name : list_directory(test_dir)) {
    const std::string dir = join_path(test_dir, name);
    const auto st = link_status(dir);
    if (!st || !S_ISDIR(st->st_mode)) continue;
    auto files = collect_test_files(dir);
    order_newest_first(files);
    if (files.size() > kPerSubdirectory) files.resize(kPerSubdirectory);
    kept.insert(kept.end(), std::make_move_iterator(files.begin()),
                std::make_move_iterator(files.end()));
  }
  order_newest_first(kept);
  return newest_examples(first_usable(kept, kBySubdirectory, root), root, kBySubdirectory);
}

std::vector<TestExample> most_recent(std::vector<Candidate> files, std::string_view root) {
  order_newest_first(files);
  return first_usable(files, kMostRecent, root);
}

std::vector<TestExample> configured(const json::Value& options, std::string_view root) {
  std::vector<TestExample> out;
  const auto* entries = json::array_member(options, "test_examples");
  if (entries == nullptr) return out;
  for (const auto& entry : *entries) {
    // Only objects with a text "name" and "path" count; other entries are passed over.
    const auto name = json::text_member(entry, "name");
    const auto path = json::text_member(entry, "path");
    if (!name || !path) continue;
    const std::string file = join_path(root, *path);
    const auto st = status(file);
    if (!st || !S_ISREG(st->st_mode) || static_cast<uint64_t>(st->st_size) > kMaxTestFileBytes)
      continue;
    auto content = read_usable(file);
    if (!content) continue;
    out.push_back({std::string(*name), std::string(*path), std::move(*content)});
  }
  return out;
}

Result<std::string> resolve_test_directory(const json::Value& options, std::string_view root) {
  if (const auto configured_dir = json::text_member(options, "test_directory"))
    return std::string(*configured_dir);
  for (const std::string_view name : {"tests", "test", "spec"}) {
    std::string dir = join_path(root, name);
    if (is_directory(dir)) return dir;
  }
  return fail(Error::value("No test directory found"));
}

} // namespace

json::Value read_example_options(std::string_view config_json) {
  auto parsed = json::parse(config_json);
  if (!parsed) return json::Value::object();
  return std::move(*parsed);
}

Result<std::vector<TestExample>> find_test_examples(const json::Value& options,
                                                    std::string_view project_root,
                                                    std::string_view file_path,
                                                    std::string_view method_name,
                                                    const std::optional<std::string>& class_name) {
  auto test_dir = resolve_test_directory(options, project_root);
  if (!test_dir) return fail(test_dir.error());
  const auto files = collect_test_files(*test_dir);

  if (auto found = by_method(files, method_name, project_root); !found.empty()) return found;
  if (class_name) {
    if (auto found = by_class(files, *class_name, project_root); !found.empty()) return found;
  }
  if (auto found = by_location(*test_dir, file_path, project_root); !found.empty()) return found;
  if (auto found = by_subdirectory(*test_dir, project_root); !found.empty()) return found;
  if (auto found = most_recent(files, project_root); !found.empty()) return found;
  return configured(options, project_root);
}

} // namespace ostrel::pipeline
