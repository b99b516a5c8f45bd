#include "audits/clones/clones.h"

#include "audits/clones/fuzzy_clones.h"
#include "audits/clones/maximal_runs.h"
#include "audits/clones/structural_clones.h"
#include "audits/clones/token_clones.h"
#include "audits/clones/units.h"
#include "context/background_release.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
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

/// The keys of all pairs, sorted. Left unset until written: zeroing the keys of millions of
/// pairs first would take a tenth of a second in which no stop is seen.
struct SortedKeys {
  std::unique_ptr<Key[]> keys;
  size_t size = 0;
  const Key& operator[](size_t i) const { return keys[i]; }
};

SortedKeys sorted_keys(const ClonePairs& pairs, const StopToken& stop) {
  uint64_t max_start = 0;
  for (const auto& p : pairs) max_start = std::max(max_start, p.start1);
  if (stop.stop_requested()) return {};
  SortedKeys sorted{std::make_unique_for_overwrite<Key[]>(pairs.size()), pairs.size()};
  Key* const keys = sorted.keys.get();
  const auto by_rest = [](const Key& x, const Key& y) {
    return std::tie(x.end1, x.start2, x.end2, x.index) <
           std::tie(y.end1, y.start2, y.end2, y.index);
  };
  if (max_start > 4 * pairs.size() + 1024) { // line numbers that no real file has
    for (size_t i = 0; i < pairs.size(); ++i)
      keys[i] = {pairs[i].start1, pairs[i].end1, pairs[i].start2, pairs[i].end2, i};
    std::sort(keys, keys + pairs.size(), [&](const Key& x, const Key& y) {
      return x.start1 != y.start1 ? x.start1 < y.start1 : by_rest(x, y);
    });
    return sorted;
  }
  std::vector<size_t> first(max_start + 2, 0);
  for (const auto& p : pairs) ++first[p.start1 + 1];
  for (size_t s = 1; s < first.size(); ++s) first[s] += first[s - 1];
  std::vector<size_t> next(first.begin(), first.end() - 1);
  StopPoll<4096> scattering(stop);
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (scattering()) return {};
    const ClonePair& p = pairs[i];
    keys[next[p.start1]++] = {p.start1, p.end1, p.start2, p.end2, i};
  }
  StopPoll<16> sorting(stop); // a run may hold thousands of keys
  for (size_t s = 0; s + 1 < first.size(); ++s) {
    if (sorting()) return {};
    if (first[s + 1] - first[s] > 1) std::sort(keys + first[s], keys + first[s + 1], by_rest);
  }
  return sorted;
}

/// Millions of findings take a tenth of a second to free: a stopped search leaves that to the
/// background, so that the interrupt comes back at once.
template <class Findings> std::unexpected<Error> stopped(Findings&& findings) {
  release_in_background(std::make_shared<std::decay_t<Findings>>(std::move(findings)));
  return fail(stopped_error());
}

/// The call that passed its limit ends at once: its findings go to be freed in the background
/// and the caller learns how to ask for less.
std::unexpected<Error> over_limit(ClonePairs&& findings, size_t max_pairs) {
  release_in_background(std::make_shared<ClonePairs>(std::move(findings)));
  return fail_runtime("more than " + std::to_string(max_pairs) +
                      " clone pairs; try a lower level or a smaller file");
}

size_t decimal_digits(uint64_t value) {
  size_t digits = 1;
  while (value >= 10) value /= 10, ++digits;
  return digits;
}

/// The length of a pair's JSON object text (its algo needs no escapes).
size_t pair_text_size(const ClonePair& p) {
  static constexpr std::string_view kFixed = R"({"algo":"","complexity_score":,"end1":,"end2":,)"
                                             R"("line_count":,"node_count":,"start1":,"start2":})";
  return kFixed.size() + p.algo.size() + decimal_digits(p.complexity_score) +
         decimal_digits(p.end1) + decimal_digits(p.end2) + decimal_digits(p.line_count) +
         decimal_digits(p.node_count) + decimal_digits(p.start1) + decimal_digits(p.start2);
}

} // namespace

void merge_clone_pairs(ClonePairs& pairs, const StopToken& stop) {
  if (pairs.size() < 2 || stop.stop_requested()) return;
  const SortedKeys keys = sorted_keys(pairs, stop);
  if (stop.stop_requested()) return;
  ClonePairs merged;
  merged.reserve(keys.size);
  StopPoll merging(stop);
  for (size_t k = 0; k < keys.size; ++k) {
    if (merging()) return;
    if (k > 0 && keys[k].lines() == keys[k - 1].lines()) continue; // the first built one wins
    merged.push_back(std::move(pairs[keys[k].index]));
  }
  pairs = std::move(merged);
}

Result<ClonePairs> find_clones(CallContext& ctx, const std::string& file_path,
                               std::string_view level, size_t max_pairs) {
  if (file_path.find('\0') != std::string::npos) // the system would read the part before it
    return fail_runtime("file name contained an unexpected NUL byte");
  const auto& text = ctx.file_text(file_path);
  if (!text) return fail_runtime(text.error().message);
  const bool all = level == "all";
  const bool token = all || level == "1";
  const bool structural = all || level == "2";
  const bool fuzzy = all || level == "3";

  // A stopped pass leaves part of its findings: they never leave this function.
  const StopToken& stop = ctx.stop();
  ClonePairs pairs;
  CloneSink sink(pairs, max_pairs, stop);
  // Each pass ends with its own inner runs dropped, so that what it holds stays small.
  const auto run_pass = [&](auto&& pass) -> std::optional<std::unexpected<Error>> {
    const size_t from = pairs.size();
    pass();
    if (sink.over_limit()) return over_limit(std::move(pairs), max_pairs);
    if (stop.stop_requested()) return stopped(std::move(pairs));
    clones::drop_inner_runs(pairs, from, stop);
    return std::nullopt;
  };
  if (token) {
    if (auto failed = run_pass([&] { token_clones(**text, sink); })) return *failed;
  }
  if (structural || fuzzy) {
    if (stop.stop_requested()) return stopped(std::move(pairs));
    const auto& tree = ctx.file_tree(file_path);
    if (!tree) return fail_runtime("Failed to parse AST: " + tree.error().message);
    const auto units = clones::collect_units(**tree);
    if (structural) {
      const auto kinds = clones::units_of_kinds(units, clones::kStructuralKinds);
      if (auto failed = run_pass([&] { structural_clones(kinds, sink); })) return *failed;
    }
    if (fuzzy) {
      if (auto failed = run_pass([&] { fuzzy_clones(units, sink); })) return *failed;
    }
  }
  if (stop.stop_requested()) return stopped(std::move(pairs));
  merge_clone_pairs(pairs, stop);
  if (stop.stop_requested()) return stopped(std::move(pairs));
  return pairs;
}

std::expected<std::string, std::string> clone_pairs_text(const ClonePairs& pairs,
                                                         const StopToken& stop) {
  std::string out;
  // The exact size: the text is the largest block of the call, and an estimate's slack would
  // be held beside the interpreter's copy of it.
  size_t size = pairs.empty() ? 2 : 1 + pairs.size(); // brackets and commas
  for (const auto& pair : pairs) size += pair_text_size(pair);
  out.reserve(size);
  // Pair by pair rather than the whole array at once, so that a stop is seen: the text of a
  // repetitive file runs to hundreds of megabytes.
  StopPoll writing(stop);
  out.push_back('[');
  for (size_t i = 0; i < pairs.size(); ++i) {
    if (writing()) {
      release_in_background(std::make_shared<std::string>(std::move(out)));
      return std::string();
    }
    if (i > 0) out.push_back(',');
    if (auto written = json::write_ordered(pairs[i], out); !written)
      return std::unexpected(written.error());
  }
  out.push_back(']');
  return out;
}

} // namespace ostrel::audits
