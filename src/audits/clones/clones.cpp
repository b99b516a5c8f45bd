#include "audits/clones/clones.h"

#include "audits/clones/fuzzy_clones.h"
#include "audits/clones/structural_clones.h"
#include "audits/clones/token_clones.h"
#include "audits/clones/units.h"

#include <algorithm>
#include <tuple>

namespace ostrel::audits {
namespace {

/// The sort keys of the findings with their building positions. There may be millions of
/// findings, so the keys are sorted, not the findings: first a stable counting sort by start1
/// (a line number, so the range is small), then each run of equal start1 by the other three
/// lines, ties kept in building order.
struct Key {
  uint64_t start1, end1, start2, end2;
  size_t index;
  auto lines() const { return std::tie(start1, end1, start2, end2); }
};

std::vector<Key> sorted_keys(const ClonePairs& pairs) {
  uint64_t max_start = 0;
  for (const auto& p : pairs) max_start = std::max(max_start, p.start1);
  std::vector<Key> keys(pairs.size());
  const auto by_rest = [](const Key& x, const Key& y) {
    return std::tie(x.end1, x.start2, x.end2, x.index) <
           std::tie(y.end1, y.start2, y.end2, y.index);
  };
  if (max_start > 4 * pairs.size() + 1024) { // line numbers that no real file has
    for (size_t i = 0; i < pairs.size(); ++i)
      keys[i] = {pairs[i].start1, pairs[i].end1, pairs[i].start2, pairs[i].end2, i};
    std::sort(keys.begin(), keys.end(), [&](const Key& x, const Key& y) {
      return x.start1 != y.start1 ? x.start1 < y.start1 : by_rest(x, y);
    });
    return keys;
  }
  std::vector<size_t> first(max_start + 2, 0);
  for (const auto& p : pairs) ++first[p.start1 + 1];
  for (size_t s = 1; s < first.size(); ++s) first[s] += first[s - 1];
  std::vector<size_t> next(first.begin(), first.end() - 1);
  for (size_t i = 0; i < pairs.size(); ++i) {
    const ClonePair& p = pairs[i];
    keys[next[p.start1]++] = {p.start1, p.end1, p.start2, p.end2, i};
  }
  for (size_t s = 0; s + 1 < first.size(); ++s) {
    if (first[s + 1] - first[s] > 1)
      std::sort(keys.begin() + first[s], keys.begin() + first[s + 1], by_rest);
  }
  return keys;
}

} // namespace

void merge_clone_pairs(ClonePairs& pairs) {
  if (pairs.size() < 2) return;
  const std::vector<Key> keys = sorted_keys(pairs);
  ClonePairs merged;
  merged.reserve(keys.size());
  for (size_t k = 0; k < keys.size(); ++k) {
    if (k > 0 && keys[k].lines() == keys[k - 1].lines()) continue; // the first built one wins
    merged.push_back(std::move(pairs[keys[k].index]));
  }
  pairs = std::move(merged);
}

Result<ClonePairs> find_clones(CallContext& ctx, const std::string& file_path,
                               std::string_view level) {
  if (file_path.find('\0') != std::string::npos) // the system would read the part before it
    return fail_runtime("file name contained an unexpected NUL byte");
  const auto& text = ctx.file_text(file_path);
  if (!text) return fail_runtime(text.error().message);
  const bool all = level == "all";
  const bool token = all || level == "1";
  const bool structural = all || level == "2";
  const bool fuzzy = all || level == "3";

  ClonePairs pairs;
  if (token) token_clones(**text, pairs);
  if (structural || fuzzy) {
    const auto& tree = ctx.file_tree(file_path);
    if (!tree) return fail_runtime("Failed to parse AST: " + tree.error().message);
    const auto units = clones::collect_units(**tree);
    if (structural)
      structural_clones(clones::units_of_kinds(units, clones::kStructuralKinds), pairs);
    if (fuzzy) fuzzy_clones(units, pairs);
  }
  merge_clone_pairs(pairs);
  return pairs;
}

std::expected<std::string, std::string> clone_pairs_text(const ClonePairs& pairs) {
  std::string out;
  out.reserve(128 + pairs.size() * 140);
  if (auto written = json::write_ordered(pairs, out); !written)
    return std::unexpected(written.error());
  return out;
}

} // namespace ostrel::audits
