/*
 * Groups the windows that for_each_window_pair walks, and measures how far each pair's match
 * extends along its diagonal. group_windows keys each qualifying window by the raw bytes of its
 * symbols, leaving out the wildcard position. Groups are numbered by the order in which they first
 * appear, and the starts within a group come out ascending because s only increases.
 * DiagonalGrowth::length keeps a scan frontier and an ascending list of mismatches for each offset
 * b - a, so a later query on the same diagonal resumes where an earlier one stopped.
 */
#include "audits/clones/repeats.h"

#include <string>

namespace ostrel::audits::clones {
namespace detail {

WindowGroups group_windows(std::span<const Symbol> symbols, WindowShape shape,
                           const std::vector<bool>& qualifying) {
  WindowGroups groups;
  // Windows that do not qualify keep npos, so the pair loop skips them.
  groups.group_of.assign(qualifying.size(), WindowGroups::npos);
  // The key is the exact symbols of the window (wildcard left out), as raw bytes.
  std::unordered_map<std::string, uint32_t> index;
  std::string key;
  for (size_t s = 0; s < qualifying.size(); ++s) {
    if (!qualifying[s]) continue;
    key.clear();
    for (size_t i = 0; i < shape.width; ++i) {
      if (i == shape.wildcard) continue;
      const Symbol symbol = symbols[s + i];
      key.append(reinterpret_cast<const char*>(&symbol), sizeof symbol);
    }
    // A new key gets the current group count as its number, and the emplace_back keeps starts
    // indexed by that number.
    const auto [it, inserted] = index.try_emplace(key, static_cast<uint32_t>(groups.starts.size()));
    if (inserted) groups.starts.emplace_back();
    groups.group_of[s] = it->second;
    groups.starts[it->second].push_back(static_cast<uint32_t>(s));
  }
  return groups;
}

} // namespace detail

size_t DiagonalGrowth::length(size_t a, size_t b, size_t start_length) {
  const size_t n = symbols_.size();
  const size_t offset = b - a;
  // Example: n = 20, a = 3, b = 8 gives offset 5 and limit 15, so a + length ≤ 15 keeps b + length
  // ≤ 20.
  const size_t limit = n - offset; // a + length must stay below this (b + length below n)
  const size_t from = a + start_length;
  // The starting part already reaches the end of the sequence, so the match is cut there.
  if (from >= limit) return limit - a;

  Diagonal& diagonal = diagonals_[offset];
  // Positions below from lie inside the starting part, which the key already made equal; they are
  // never compared.
  if (diagonal.scanned < from) diagonal.scanned = from;
  auto& found = diagonal.mismatches;
  while (diagonal.next < found.size() && found[diagonal.next] < from) ++diagonal.next;
  const size_t wanted = allowed_ == 0 ? 1 : allowed_;
  // The scan stops as soon as enough mismatches at or after from are known.
  while (found.size() - diagonal.next < wanted && diagonal.scanned < limit) {
    const size_t p = diagonal.scanned++;
    if (symbols_[p] != symbols_[p + offset]) found.push_back(p);
  }
  if (found.size() - diagonal.next < wanted) return limit - a;
  const size_t last = found[diagonal.next + wanted - 1];
  // Example: a = 3 with mismatches at 12 and 14 gives 9 when allowed is 0, and 14 + 1 - 3 = 12
  // when allowed is 2.
  return allowed_ == 0 ? last - a : last + 1 - a;
}

} // namespace ostrel::audits::clones
