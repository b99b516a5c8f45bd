// The clone machinery that the Python tests reach only through whole files: growth along
// diagonals against growing each pair from scratch, the merge against a stable sort, and the
// direct text writing against the JSON values.

#include "audits/clones/clones.h"
#include "audits/clones/repeats.h"
#include "json/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <tuple>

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
      [&](size_t a, size_t b) { pairs.emplace_back(a, b); });
  EXPECT_EQ(pairs, (std::vector<std::pair<size_t, size_t>>{{0, 4}}));

  pairs.clear();
  ostrel::audits::clones::for_each_window_pair(
      symbols, {2}, [](size_t s) { return s != 4; },
      [&](size_t a, size_t b) { pairs.emplace_back(a, b); });
  // the window at 4 does not take part, so 0 pairs with 8 only
  EXPECT_EQ(pairs, (std::vector<std::pair<size_t, size_t>>{{0, 8}, {3, 7}}));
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

TEST(ClonePairsText, SameTextAsTheJsonValues) {
  const ClonePairs pairs{pair("token", 1, 8, 9, 16, 0), pair("fuzzy", 2, 3, 40, 41, 7)};
  const auto direct = ostrel::audits::clone_pairs_text(pairs);
  ASSERT_TRUE(direct.has_value());
  EXPECT_EQ(*direct, ostrel::json::to_text(ostrel::json::to_value(pairs)).value());
  EXPECT_EQ(ostrel::audits::clone_pairs_text({}).value(), "[]");
}

} // namespace
