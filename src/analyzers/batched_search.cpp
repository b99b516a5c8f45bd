#include "analyzers/batched_search.h"

#include "ast/lines.h"

#include <algorithm>
#include <map>
#include <optional>

namespace ostrel::analyzers {
namespace {

/// The line a match was found on, uncut: the match keeps only its first characters.
class LineSource {
public:
  explicit LineSource(CallContext& ctx) : ctx_(ctx) {}

  std::string_view full_line(const search::SearchMatch& match) {
    if (count_chars(match.content) < search::kMatchContentChars) return match.content;
    auto [it, inserted] = lines_.try_emplace(match.file);
    if (inserted) {
      if (const auto& text = ctx_.file_text(match.file)) it->second = ast::split_lines(**text);
    }
    const auto& lines = it->second;
    if (match.line == 0 || match.line > lines.size()) return match.content;
    return lines[match.line - 1];
  }

private:
  static size_t count_chars(std::string_view text) {
    size_t n = 0;
    for (const char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
  }

  CallContext& ctx_;
  std::map<std::string, std::vector<std::string_view>, std::less<>> lines_;
};

std::vector<SearchResult> search_one_by_one(CallContext& ctx, std::string_view root,
                                            std::span<const std::string> patterns,
                                            search::FilePattern file_pattern) {
  std::vector<SearchResult> results;
  results.reserve(patterns.size());
  for (const auto& pattern : patterns)
    results.push_back(search::search(ctx, root, pattern, file_pattern));
  return results;
}

} // namespace

std::vector<SearchResult> search_each(CallContext& ctx, std::string_view root,
                                      std::span<const std::string> patterns,
                                      search::FilePattern file_pattern) {
  // \Q quotes up to a \E that may be missing, so it could swallow the rest of an alternation.
  const bool quotes = std::ranges::any_of(
      patterns, [](const std::string& p) { return p.find("\\Q") != std::string::npos; });
  if (patterns.size() < 2 || quotes) return search_one_by_one(ctx, root, patterns, file_pattern);

  // A pattern that does not compile gets its own error; the others go into the alternation.
  std::vector<SearchResult> results(patterns.size());
  std::vector<std::optional<search::ContentPattern>> compiled(patterns.size());
  std::string alternation;
  for (size_t i = 0; i < patterns.size(); ++i) {
    auto pattern = search::ContentPattern::compile(patterns[i]);
    if (!pattern) {
      results[i] = fail(pattern.error());
      continue;
    }
    compiled[i].emplace(std::move(*pattern));
    results[i].emplace();
    if (!alternation.empty()) alternation.push_back('|');
    // Each pattern in its own group, so its inline flags stay inside it.
    alternation.append("(?:").append(patterns[i]).append(")");
  }
  if (alternation.empty()) return results;

  // A line matches the alternation exactly when it matches one of the patterns, so sorting the
  // alternation's lines out per pattern keeps each pattern's walk and line order.
  auto matches = search::search(ctx, root, alternation, file_pattern);
  if (!matches) return search_one_by_one(ctx, root, patterns, file_pattern);
  LineSource lines(ctx);
  for (const auto& match : *matches) {
    const std::string_view line = lines.full_line(match);
    for (size_t i = 0; i < patterns.size(); ++i) {
      if (!compiled[i]) continue;
      bool hit = false;
      compiled[i]->for_each_matching_line(line, [&](uint64_t, std::string_view) {
        hit = true;
        return false;
      });
      if (hit) results[i]->push_back(match);
    }
  }
  return results;
}

} // namespace ostrel::analyzers
