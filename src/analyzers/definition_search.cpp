/*
 * Builds one regular expression per name and runs all of them through search::search_each over the
 * project's Python files. It then folds the matches into one file list per name.
 * parse_searched_file reads and parses one such path through the call context, so the two steps
 * connect only through the file paths.
 */
#include "analyzers/definition_search.h"

#include "search/project_search.h"

#include <re2/re2.h>

#include <filesystem>
#include <system_error>

namespace ostrel::analyzers {

std::vector<std::string> definition_patterns(std::span<const std::string> names,
                                             std::string_view prefix, std::string_view suffix) {
  std::vector<std::string> patterns;
  patterns.reserve(names.size());
  for (const auto& name : names) {
    std::string pattern(prefix);
    // QuoteMeta escapes the name, so a character such as "." matches itself; prefix and suffix are
    // not escaped and act as regular expressions.
    pattern.append(RE2::QuoteMeta(re2::StringPiece(name.data(), name.size()))).append(suffix);
    patterns.push_back(std::move(pattern));
  }
  return patterns;
}

std::vector<std::vector<std::string>>
files_with_definition_lines(CallContext& ctx, const Target& target,
                            std::span<const std::string> names, std::string_view prefix,
                            std::string_view suffix) {
  std::vector<std::vector<std::string>> files(names.size());
  if (names.empty()) return files;
  // One search per name, all answered by one pass: each name's own matches, in order.
  const auto patterns = definition_patterns(names, prefix, suffix);
  // The results line up with the patterns by index; a null entry is a failed search and leaves
  // that name's list empty.
  const auto found = search::search_each(ctx, target.project_root, patterns, "*.py");
  for (size_t i = 0; i < names.size(); ++i) {
    if (!found[i]) continue;
    for (const auto& match : *found[i]) {
      // Matches come grouped by file, so a repeated file is always the last one added.
      if (files[i].empty() || files[i].back() != match.file) files[i].push_back(match.file);
    }
  }
  return files;
}

std::optional<ParsedFile> parse_searched_file(CallContext& ctx, const std::string& path,
                                              const Target& target) {
  std::error_code error;
  // The string comparison avoids a filesystem call for the exact match. equivalent reports errors
  // through `error`, which is not read, so a path that cannot be checked counts as not the target.
  const bool is_target = path == target.file_path ||
                         std::filesystem::equivalent(path, target.file_path, error);
  auto file = parse_target_file(ctx, is_target ? target.file_path : path);
  if (!file) return std::nullopt;
  return std::move(*file);
}

} // namespace ostrel::analyzers
