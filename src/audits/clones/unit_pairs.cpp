/*
 * Runs one structural or fuzzy pass over units already restricted to its kinds. Kinds become
 * symbols and their weights are prefix-summed, every window qualifies, and each pair is grown with
 * the pass's mismatch allowance. Pairs whose two occurrences share lines, or whose score is below
 * kMinCloneScore, are skipped; the rest go to DiagonalRuns under their distance.
 */
#include "audits/clones/unit_pairs.h"

#include "audits/clones/maximal_runs.h"

namespace ostrel::audits::clones {

void unit_pairs(std::span<const StructuralUnit> units, const UnitPass& pass, CloneSink& sink) {
  if (units.size() < pass.shape.width) return;
  std::vector<Symbol> symbols(units.size());
  std::vector<uint64_t> weight(units.size() + 1, 0); // prefix sums
  for (size_t i = 0; i < units.size(); ++i) {
    symbols[i] = units[i].kind;
    weight[i + 1] = weight[i] + unit_weight(units[i].kind);
  }

  DiagonalGrowth growth(symbols, pass.mismatches_allowed);
  DiagonalRuns runs;
  const auto every_window = [](size_t) { return true; };
  const auto on_pair = [&](size_t a, size_t b) {
    const size_t count = growth.length(a, b, pass.shape.width);
    const StructuralUnit& last1 = units[a + count - 1];
    const StructuralUnit& last2 = units[b + count - 1];
    const bool apart = last1.end_line < units[b].line || last2.end_line < units[a].line;
    if (!apart) return true;
    const uint64_t score = weight[a + count] - weight[a];
    if (score < kMinCloneScore) return true;
    const uint64_t start1 = units[a].line;
    const uint64_t end1 = last1.end_line;
    // An end line below the start line counts as one line.
    const uint64_t line_count = end1 < start1 ? 1 : end1 - start1 + 1;
    return runs.offer(b - a,
                      {std::string(pass.algo), start1, end1, units[b].line, last2.end_line,
                       line_count, count, score},
                      sink);
  };
  // The sink's stop token lets a long enumeration end early.
  for_each_window_pair(symbols, pass.shape, every_window, on_pair, sink.stop());
}

} // namespace ostrel::audits::clones
