#include "analyzers/related_files.h"

#include "search/project_search.h"

#include <re2/re2.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

namespace ostrel::analyzers {
namespace {

namespace fs = std::filesystem;

/// `path` made absolute against the current directory and cleaned of "." and "x/.." parts:
/// only compared as text (root prefix, the target itself), never opened.
fs::path absolute_path(std::string_view path) {
  fs::path p(path);
  if (p.is_relative()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (!ec) p = cwd / p;
  }
  return p.lexically_normal();
}

/// The components of `path` after `root`, when `root` is a prefix of it component by component.
std::optional<std::vector<std::string>> components_under(const fs::path& root,
                                                         const fs::path& path) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end(); ++r) {
    if (r->empty()) continue; // the empty last component of a trailing separator
    if (p == path.end() || *r != *p) return std::nullopt;
    ++p;
  }
  std::vector<std::string> rest;
  for (; p != path.end(); ++p) {
    if (!p->empty()) rest.push_back(p->string());
  }
  return rest;
}

std::optional<std::string> module_path(std::string_view project_root, std::string_view file_path) {
  const fs::path root = absolute_path(project_root);
  const auto rest = components_under(root, absolute_path(file_path));
  if (!rest || rest->empty()) return std::nullopt;
  std::string dotted;
  for (const auto& part : *rest) {
    if (!dotted.empty()) dotted.push_back('/');
    dotted.append(part);
  }
  if (dotted.ends_with(".py")) dotted.resize(dotted.size() - 3);
  std::replace(dotted.begin(), dotted.end(), '/', '.');
  std::replace(dotted.begin(), dotted.end(), '\\', '.');
  static constexpr std::string_view kInit = ".__init__";
  if (dotted.ends_with(kInit)) dotted.resize(dotted.size() - kInit.size());
  if (dotted.empty()) return std::nullopt;
  return dotted;
}

std::vector<std::string> import_patterns(const std::string& candidate) {
  const std::string quoted = RE2::QuoteMeta(candidate);
  return {
      "(?m)^\\s*import\\s+" + quoted + "\\b",
      "(?m)^\\s*import\\s+[^#\\n]*\\b" + quoted + "\\b",
      "(?m)^\\s*from\\s+" + quoted + "\\s+import\\b",
  };
}

/// The last component of `path`, read past trailing separators and "." parts ("pkg/" and
/// "pkg/." name pkg); empty when the path ends in a root or "..", or is only ".".
fs::path last_component(const fs::path& path) {
  fs::path last;
  for (const auto& part : path) {
    if (!part.empty() && part != ".") last = part;
  }
  if (last == ".." || last.has_root_path()) return {};
  return last;
}

} // namespace

std::vector<std::string> module_candidates(std::string_view project_root,
                                           std::string_view file_path) {
  const fs::path name = last_component(fs::path(file_path));
  if (name.empty()) return {};
  std::set<std::string> candidates;
  if (std::string stem = name.stem().string(); !stem.empty()) candidates.insert(std::move(stem));
  else return {};
  if (auto dotted = module_path(project_root, file_path)) candidates.insert(std::move(*dotted));
  return {candidates.begin(), candidates.end()};
}

namespace {

std::vector<std::string> related_patterns(const Target& target) {
  std::vector<std::string> patterns;
  for (const auto& candidate : module_candidates(target.project_root, target.file_path)) {
    for (auto& pattern : import_patterns(candidate)) patterns.push_back(std::move(pattern));
  }
  return patterns;
}

} // namespace

std::vector<PlannedSearch> related_files_searches(const Target& target) {
  std::vector<PlannedSearch> searches;
  for (auto& pattern : related_patterns(target))
    searches.push_back({target.project_root, "*.py", std::move(pattern)});
  return searches;
}

Result<json::Value> related_files(CallContext& ctx, const Target& target) {
  json::Value out = json::Value::array();
  const fs::path target_absolute = absolute_path(target.file_path);
  std::set<std::string, std::less<>> seen;
  const std::vector<std::string> patterns = related_patterns(target);
  for (const auto& matches : search::search_each(ctx, target.project_root, patterns, "*.py")) {
    if (!matches) continue;
    for (const auto& match : *matches) {
      // The target never relates to itself, however its path was spelled.
      if (match.file == target.file_path || absolute_path(match.file) == target_absolute)
        continue;
      if (seen.insert(match.file).second) out.push_back(match.file);
    }
  }
  return out;
}

} // namespace ostrel::analyzers
