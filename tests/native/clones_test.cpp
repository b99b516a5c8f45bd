// The clone machinery that the Python tests reach only through whole files: growth along
// diagonals against growing each pair from scratch, the dropping of inner runs and the merge
// against direct readings of their rules, the direct text writing against the JSON values, and
// the findings limit, set small here (the module always uses the default).

#include "audits/clones/clones.h"
#include "audits/clones/maximal_runs.h"
#include "audits/clones/repeats.h"
#include "audits/clones/structural_clones.h"
#include "json/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <unistd.h>

namespace {

using ostrel::audits::ClonePair;
using ostrel::audits::ClonePairs;
using ostrel::audits::clones::DiagonalGrowth;
using ostrel::audits::clones::Symbol;

size_t grow_from_scratch(const std::vector<Symbol>& s, size_t a, size_t b, size_t start,
                         size_t allowed) {
  size_t length = start, mismatches = 0;
  while (a + length < s.size() && b + length < s.size()) {
    const bool differ = s[a + length] != s[b + length];
    if (allowed == 0) {
      if (differ) break;
    } else {
      if (mismatches >= allowed) break;
      mismatches += differ ? 1 : 0;
    }
    ++length;
  }
  return length;
}

TEST(DiagonalGrowth, AgreesWithGrowingEachPairFromScratch) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 40; ++round) {
    // few distinct symbols and a repeated stretch, so diagonals carry long runs
    const size_t n = 30 + rng() % 200;
    std::vector<Symbol> symbols(n);
    for (auto& s : symbols) s = rng() % 3;
    const size_t copy = rng() % (n / 2);
    for (size_t i = 0; i + copy < n && i < n / 3; ++i) symbols[i + copy] = symbols[i];

    for (const size_t allowed : {0u, 2u}) {
      const size_t width = allowed == 0 ? 6 : 5;
      DiagonalGrowth growth(symbols, allowed);
      size_t pairs = 0;
      // every pair in the order of a, then b, as the window grouping produces them
      for (size_t a = 0; a + width <= n; ++a) {
        for (size_t b = a + 1; b + width <= n; ++b) {
          if (rng() % 3 != 0) continue; // not every pair shares a window key
          ++pairs;
          ASSERT_EQ(growth.length(a, b, width), grow_from_scratch(symbols, a, b, width, allowed))
              << "round " << round << " a " << a << " b " << b << " allowed " << allowed;
        }
      }
      EXPECT_GT(pairs, 0u);
    }
  }
}

TEST(WindowPairs, GroupsByKeyWithWildcardInStartOrder) {
  const std::vector<Symbol> symbols{1, 2, 9, 3, 1, 2, 8, 3, 1, 2, 7, 4};
  std::vector<std::pair<size_t, size_t>> pairs;
  ostrel::audits::clones::for_each_window_pair(
      symbols, {4, 2}, [](size_t) { return true; },
      [&](size_t a, size_t b) { return pairs.emplace_back(a, b), true; });
  EXPECT_EQ(pairs, (std::vector<std::pair<size_t, size_t>>{{0, 4}}));

  pairs.clear();
  ostrel::audits::clones::for_each_window_pair(
      symbols, {2}, [](size_t s) { return s != 4; },
      [&](size_t a, size_t b) { return pairs.emplace_back(a, b), true; });
  // the window at 4 does not take part, so 0 pairs with 8 only
  EXPECT_EQ(pairs, (std::vector<std::pair<size_t, size_t>>{{0, 8}, {3, 7}}));

  // on_pair returning false ends the calls
  pairs.clear();
  ostrel::audits::clones::for_each_window_pair(
      symbols, {2}, [](size_t) { return true; },
      [&](size_t a, size_t b) { return pairs.emplace_back(a, b), false; });
  EXPECT_EQ(pairs.size(), 1u);
}

ClonePair pair(const char* algo, uint64_t s1, uint64_t e1, uint64_t s2, uint64_t e2,
               uint64_t nodes) {
  return {algo, s1, e1, s2, e2, e1 - s1 + 1, nodes, 50 + nodes};
}

void expect_stable_merge(ClonePairs pairs) {
  ClonePairs expected = pairs;
  const auto lines = [](const ClonePair& p) {
    return std::tie(p.start1, p.end1, p.start2, p.end2);
  };
  std::stable_sort(expected.begin(), expected.end(),
                   [&](const auto& x, const auto& y) { return lines(x) < lines(y); });
  expected.erase(std::unique(expected.begin(), expected.end(),
                             [&](const auto& x, const auto& y) { return lines(x) == lines(y); }),
                 expected.end());
  ostrel::audits::merge_clone_pairs(pairs);
  ASSERT_EQ(pairs.size(), expected.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(pairs[i].algo, expected[i].algo) << i;
    EXPECT_EQ(pairs[i].node_count, expected[i].node_count) << i;
    EXPECT_EQ(lines(pairs[i]), lines(expected[i])) << i;
  }
}

TEST(MergeClonePairs, SortsStablyAndKeepsTheFirstOfEqualLines) {
  std::mt19937 rng(7);
  for (const uint64_t line_range : {40ull, 1ull << 40}) { // counting sort, and the fallback
    ClonePairs pairs;
    const char* algos[] = {"token", "structural", "fuzzy"};
    for (int i = 0; i < 3000; ++i) {
      const uint64_t s1 = rng() % 40 * (line_range / 40) + 1;
      const uint64_t e1 = s1 + rng() % 3;
      const uint64_t s2 = e1 + 1 + rng() % 3;
      pairs.push_back(pair(algos[i * 3 / 3000], s1, e1, s2, s2 + rng() % 3, i));
    }
    expect_stable_merge(pairs);
  }
}

/// The rule read directly: a finding goes when another one of the list (an earlier one, when
/// the two are equal) holds both its occurrences at the same distance.
ClonePairs without_inner_runs(const ClonePairs& pairs) {
  const auto lines = [](const ClonePair& p) {
    return std::tie(p.start1, p.end1, p.start2, p.end2);
  };
  ClonePairs kept;
  for (size_t i = 0; i < pairs.size(); ++i) {
    bool inside = false;
    for (size_t j = 0; j < pairs.size() && !inside; ++j) {
      if (j == i || (j > i && lines(pairs[j]) == lines(pairs[i]))) continue;
      inside = ostrel::audits::clones::lies_inside(pairs[i], pairs[j]);
    }
    if (!inside) kept.push_back(pairs[i]);
  }
  return kept;
}

TEST(DropInnerRuns, AgreesWithTheRuleReadDirectly) {
  std::mt19937 rng(99);
  for (int round = 0; round < 200; ++round) {
    // few distances and short spans, so that containments, equal findings and near misses
    // (same lines, other distance) are common
    ClonePairs pairs;
    const size_t count = 1 + rng() % 60;
    for (size_t i = 0; i < count; ++i) {
      const uint64_t s1 = 1 + rng() % 12, e1 = s1 + rng() % 6;
      const uint64_t s2 = s1 + 1 + rng() % 4, e2 = s2 + rng() % 6;
      pairs.push_back(pair("structural", s1, e1, s2, e2, i));
    }
    const ClonePairs expected = without_inner_runs(pairs);
    const size_t from = rng() % 2 ? 0 : 1; // only the pairs from `from` on are one pass
    ClonePairs head(pairs.begin(), pairs.begin() + std::min(from, pairs.size()));
    ClonePairs tail(pairs.begin() + std::min(from, pairs.size()), pairs.end());
    ostrel::audits::clones::drop_inner_runs(pairs, std::min(from, pairs.size()), {});
    ClonePairs want = head;
    for (const auto& p : without_inner_runs(tail)) want.push_back(p);
    if (from == 0) ASSERT_EQ(want.size(), expected.size());
    ASSERT_EQ(pairs.size(), want.size()) << "round " << round;
    for (size_t i = 0; i < pairs.size(); ++i) {
      EXPECT_EQ(pairs[i].node_count, want[i].node_count) << "round " << round << " at " << i;
    }
  }
}

TEST(DropInnerRuns, KeepsRunsAtOtherDistancesAndTheFirstOfEqualOnes) {
  ClonePairs pairs{pair("token", 3, 8, 11, 16, 1), pair("token", 1, 8, 9, 16, 2),
                   pair("token", 2, 8, 12, 18, 3), pair("token", 1, 8, 9, 16, 4),
                   pair("token", 1, 7, 9, 15, 5)};
  ostrel::audits::clones::drop_inner_runs(pairs, 0, {});
  std::vector<uint64_t> kept;
  for (const auto& p : pairs) kept.push_back(p.node_count);
  // 1 and 5 lie inside 2 at distance 8; 3 is at distance 10; 4 equals 2, built later
  EXPECT_EQ(kept, (std::vector<uint64_t>{2, 3}));
}

TEST(DiagonalRuns, DropsWhatLiesInsideTheLastRunOfItsDiagonalOrDistance) {
  ClonePairs out;
  ostrel::audits::CloneSink sink(out, 100, {});
  ostrel::audits::clones::DiagonalRuns runs;
  struct Offer {
    size_t diagonal;
    ClonePair pair;
    bool kept;
  };
  const Offer offers[] = {
      {5, pair("fuzzy", 1, 10, 21, 30, 1), true},
      {5, pair("fuzzy", 2, 10, 22, 30, 2), false}, // inside the last of diagonal 5
      {6, pair("fuzzy", 1, 9, 21, 29, 3), false},  // another diagonal, same distance 20
      {6, pair("fuzzy", 2, 12, 22, 32, 4), true},  // reaches further
      {7, pair("fuzzy", 2, 10, 23, 31, 5), true},  // distance 21
      {5, pair("fuzzy", 3, 14, 23, 34, 6), true},  // distance 20, reaching past both
  };
  for (const auto& offer : offers) {
    const size_t before = out.size();
    EXPECT_TRUE(runs.offer(offer.diagonal, ClonePair(offer.pair), sink));
    EXPECT_EQ(out.size() - before, offer.kept ? 1u : 0u) << offer.pair.node_count;
  }
}

// ---- the findings limit ----------------------------------------------------------------------

/// `copies` copies of an eight-line block, each followed by a line of its own: every pair of
/// copies is one token finding.
std::string copied_blocks(int copies) {
  std::string text;
  for (int c = 0; c < copies; ++c) {
    for (int i = 0; i < 8; ++i)
      text += "assert value_" + std::to_string(i) + " > lower_limit - " + std::to_string(i) + "\n";
    text += "separator_" + std::to_string(c) + " = unique_value\n";
  }
  return text;
}

class TempFile {
public:
  explicit TempFile(const std::string& text)
      : path_(std::filesystem::temp_directory_path() /
              ("clones_limit_" + std::to_string(::getpid()) + ".py")) {
    std::ofstream(path_) << text;
  }
  ~TempFile() { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }

private:
  std::filesystem::path path_;
};

ostrel::Result<ClonePairs> token_findings(const std::string& path, size_t max_pairs) {
  ostrel::CallContext ctx(".", [](std::string_view) -> ostrel::Result<ostrel::json::Value> {
    return ostrel::fail_runtime("the token pass does not parse");
  });
  return ostrel::audits::find_clones(ctx, path, "1", max_pairs);
}

TEST(CloneLimit, ACallPastItsLimitFailsWithAHint) {
  const TempFile file(copied_blocks(5)); // 10 pairs of copies
  struct Case {
    size_t max_pairs;
    bool fits;
  };
  for (const Case c : {Case{1000, true}, Case{10, true}, Case{9, false}, Case{1, false},
                       Case{0, false}}) {
    const auto found = token_findings(file.path(), c.max_pairs);
    ASSERT_EQ(found.has_value(), c.fits) << c.max_pairs;
    if (c.fits) {
      EXPECT_EQ(found->size(), 10u);
    } else {
      EXPECT_EQ(found.error().message, "more than " + std::to_string(c.max_pairs) +
                                           " clone pairs; try a lower level or a smaller file");
      EXPECT_EQ(found.error().kind, ostrel::ErrorKind::runtime);
    }
  }
}

TEST(CloneLimit, InnerRunsDoNotCount) {
  // One copied block of 40 lines: 35 window pairs at one distance, one finding.
  std::string block;
  for (int i = 0; i < 40; ++i) block += "step_" + std::to_string(i) + " = transform(step)\n";
  const TempFile file(block + "separator = 1\n" + block);
  const auto found = token_findings(file.path(), 1);
  ASSERT_TRUE(found.has_value()) << found.error().message;
  EXPECT_EQ(found->size(), 1u);
}

TEST(CloneLimit, ThePassEndsWhenTheSinkIsFull) {
  using ostrel::audits::clones::StructuralUnit;
  // 12 units (If, For, Assign, Call ...) one per line, repeated 30 times with a Return between
  // copies so that each pair of copies is a run of its own: 435 findings without a limit.
  std::vector<StructuralUnit> units;
  uint64_t line = 1;
  for (int copy = 0; copy < 30; ++copy) {
    for (const uint32_t kind : {0u, 1u, 7u, 5u, 7u, 5u, 8u, 5u, 9u, 10u, 11u, 12u})
      units.push_back({kind, line, line}), ++line;
    units.push_back({static_cast<uint32_t>(copy % 2 == 0 ? 6 : 2), line, line}), ++line;
  }
  ClonePairs all;
  ostrel::audits::CloneSink unlimited(all, SIZE_MAX, {});
  ostrel::audits::structural_clones(units, unlimited);
  EXPECT_FALSE(unlimited.over_limit());
  EXPECT_GT(all.size(), 100u);

  ClonePairs some;
  ostrel::audits::CloneSink limited(some, 7, {});
  ostrel::audits::structural_clones(units, limited);
  EXPECT_TRUE(limited.over_limit());
  EXPECT_EQ(some.size(), 7u); // the eighth ended the pass
}

TEST(ClonePairsText, SameTextAsTheJsonValues) {
  const ClonePairs pairs{pair("token", 1, 8, 9, 16, 0), pair("fuzzy", 2, 3, 40, 41, 7)};
  const auto direct = ostrel::audits::clone_pairs_text(pairs);
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(*direct, ostrel::json::to_text(ostrel::json::to_value(pairs)).value());
  EXPECT_EQ(direct->capacity(), direct->size()); // reserved exactly, digits of every length
  const ClonePairs wide{{"structural", 1, 99999, 123456789012, 18446744073709551615ull, 10, 0, 50}};
  const auto wide_text = ostrel::audits::clone_pairs_text(wide);
  EXPECT_EQ(wide_text->capacity(), wide_text->size());
  EXPECT_EQ(ostrel::audits::clone_pairs_text({}).value(), "[]");
}

} // namespace
