#include "analyzers/definition_search.h"

#include <re2/re2.h>

#include <filesystem>
#include <system_error>

namespace ostrel::analyzers {

std::vector<std::string> files_with_matching_line(CallContext&, std::string_view) {
  // Project search is not wired in yet: only the target file is consulted.
  return {};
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

std::string regex_literal(std::string_view text) {
  return RE2::QuoteMeta(re2::StringPiece(text.data(), text.size()));
}

} // namespace ostrel::analyzers
