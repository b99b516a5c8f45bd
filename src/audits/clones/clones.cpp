#include "audits/clones/clones.h"

#include "audits/clones/fuzzy_clones.h"
#include "audits/clones/structural_clones.h"
#include "audits/clones/token_clones.h"
#include "audits/clones/units.h"

#include <algorithm>
#include <tuple>

namespace ostrel::audits {

void merge_clone_pairs(ClonePairs& pairs) {
  if (pairs.size() < 2) return;
  const auto lines = [](const ClonePair& p) {
    return std::tie(p.start1, p.end1, p.start2, p.end2);
  };
  std::stable_sort(pairs.begin(), pairs.end(),
                   [&](const ClonePair& x, const ClonePair& y) { return lines(x) < lines(y); });
  const auto last = std::unique(pairs.begin(), pairs.end(), [&](const auto& x, const auto& y) {
    return lines(x) == lines(y);
  });
  pairs.erase(last, pairs.end());
}

Result<ClonePairs> find_clones(CallContext& ctx, const std::string& file_path,
                               std::string_view level) {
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
    if (structural) structural_clones(clones::units_of_kinds(units, clones::kStructuralKinds), pairs);
    if (fuzzy) fuzzy_clones(units, pairs);
  }
  merge_clone_pairs(pairs);
  return pairs;
}

Result<json::Value> analyze_clones(CallContext& ctx, const std::string& file_path,
                                   std::string_view level) {
  auto pairs = find_clones(ctx, file_path, level);
  if (!pairs) return fail(pairs.error());
  return json::to_value(*pairs);
}

} // namespace ostrel::audits
