#include "analyzers/definition_search.h"

#include "ast/lines.h"
#include "search/project_search.h"
#include "search/regex.h"

#include <re2/re2.h>

#include <filesystem>
#include <memory>
#include <system_error>

namespace ostrel::analyzers {

namespace {

std::string regex_literal(std::string_view text) {
  return RE2::QuoteMeta(re2::StringPiece(text.data(), text.size()));
}

/// The whole text of a matching line (a match keeps only its first 200 characters).
class MatchedLines {
public:
  explicit MatchedLines(CallContext& ctx) : ctx_(ctx) {}

  std::string_view line(const search::SearchMatch& match) {
    if (match.file != file_) {
      file_ = match.file;
      lines_.clear();
      const auto& text = ctx_.file_text(match.file); // already read by the search
      if (text) lines_ = ast::split_lines(**text);
    }
    if (match.line == 0 || match.line > lines_.size()) return match.content;
    return lines_[match.line - 1];
  }

private:
  CallContext& ctx_;
  std::string file_;
  std::vector<std::string_view> lines_;
};

} // namespace

std::vector<std::vector<std::string>>
files_with_definition_lines(CallContext& ctx, const Target& target,
                            std::span<const std::string> names, std::string_view prefix,
                            std::string_view suffix) {
  std::vector<std::vector<std::string>> files(names.size());
  if (names.empty()) return files;
  std::string any_name;
  std::vector<std::unique_ptr<RE2>> one_name;
  RE2::Options options;
  options.set_log_errors(false);
  for (const auto& name : names) {
    if (!any_name.empty()) any_name.push_back('|');
    any_name.append(regex_literal(name));
    std::string pattern(prefix);
    pattern.append(regex_literal(name)).append(suffix);
    one_name.push_back(std::make_unique<RE2>(pattern, options));
  }
  std::string pattern(prefix);
  pattern.append("(?:").append(any_name).append(")").append(suffix);
  const auto matches = search::search(ctx, target.project_root, pattern, "*.py");
  if (!matches) return files;
  MatchedLines lines(ctx);
  for (const auto& match : *matches) {
    const std::string_view line = lines.line(match);
    for (size_t i = 0; i < names.size(); ++i) {
      if (!search::matches_anywhere(*one_name[i], line)) continue;
      // Matches come grouped by file, so a repeated file is always the last one added.
      if (files[i].empty() || files[i].back() != match.file) files[i].push_back(match.file);
    }
  }
  return files;
}

std::optional<ParsedFile> parse_searched_file(CallContext& ctx, const std::string& path,
                                              const Target& target) {
  std::error_code error;
  const bool is_target = path == target.file_path ||
                         std::filesystem::equivalent(path, target.file_path, error);
  auto file = parse_target_file(ctx, is_target ? target.file_path : path);
  if (!file) return std::nullopt;
  return std::move(*file);
}

} // namespace ostrel::analyzers
