/*
 * Finds repeated runs of trimmed source lines. Lines are interned to symbols, prefix counts of
 * substantial lines decide which six-line windows qualify, and prefix sums of line scores price
 * any run in constant time. Each pair is grown with no mismatches allowed, dropped below
 * kMinCloneScore, and otherwise offered to DiagonalRuns under its distance b - a, with 1-based
 * line numbers.
 */
#include "audits/clones/token_clones.h"

#include "ast/lines.h"
#include "audits/clones/maximal_runs.h"
#include "audits/clones/repeats.h"

#include <array>
#include <string>
#include <unordered_map>

namespace ostrel::audits {
namespace {

constexpr size_t kWindow = 6;
constexpr size_t kMinSubstantialLines = 2;

/// A line that counts towards a qualifying window: at least 3 bytes and not trivial.
bool is_substantial(std::string_view line) { return line.size() >= 3 && !is_trivial_line(line); }

uint64_t line_score(std::string_view line) {
  if (line.empty()) return 0;
  if (is_trivial_line(line)) return 5;
  // Example: "x = 1" has 5 bytes, so it scores 5 / 2 + 10 = 12; a trivial line scores 5 and an
  // empty one 0.
  return line.size() / 2 + 10;
}

} // namespace

bool is_trivial_line(std::string_view line) {
  static constexpr std::array<std::string_view, 8> kWhole{"pass", "continue", "break", "return",
                                                          "...",  "else:",    "try:",  "finally:"};
  static constexpr std::array<std::string_view, 4> kPrefixes{"#", "def ", "class ", "@"};
  for (const auto whole : kWhole) {
    if (line == whole) return true;
  }
  for (const auto prefix : kPrefixes) {
    if (line.starts_with(prefix)) return true;
  }
  return false;
}

void token_clones(std::string_view text, CloneSink& sink) {
  std::vector<std::string_view> lines = ast::split_lines(text);
  if (lines.size() < kWindow) return;
  for (auto& line : lines) line = ast::trim(line);

  // Equal lines get equal symbols; lines hold no line feed, so comparing symbols compares the
  // window texts joined by line feeds.
  std::vector<clones::Symbol> symbols(lines.size());
  std::unordered_map<std::string_view, clones::Symbol> interned;
  for (size_t i = 0; i < lines.size(); ++i)
    symbols[i] = interned.try_emplace(lines[i], interned.size()).first->second;

  std::vector<size_t> substantial(lines.size() + 1, 0); // prefix counts
  std::vector<uint64_t> score(lines.size() + 1, 0);     // prefix sums
  for (size_t i = 0; i < lines.size(); ++i) {
    substantial[i + 1] = substantial[i] + (is_substantial(lines[i]) ? 1 : 0);
    score[i + 1] = score[i] + line_score(lines[i]);
  }

  clones::DiagonalGrowth growth(symbols, 0);
  clones::DiagonalRuns runs;
  const auto qualifies = [&](size_t s) {
    // Window s covers lines s to s + 5, and the difference of the prefix counts gives its
    // substantial lines.
    return substantial[s + kWindow] - substantial[s] >= kMinSubstantialLines;
  };
  clones::for_each_window_pair(
      symbols, {kWindow}, qualifies,
      [&](size_t a, size_t b) {
        const size_t length = growth.length(a, b, kWindow);
        // The score covers the whole grown run, not just the six-line window, so a long run of
        // short lines can still pass.
        const uint64_t total = score[a + length] - score[a];
        // Returning true skips this pair and keeps the enumeration going.
        if (total < kMinCloneScore) return true;
        return runs.offer(b - a, {"token", a + 1, a + length, b + 1, b + length, length, 0, total},
                          sink);
      },
      sink.stop());
}

} // namespace ostrel::audits
