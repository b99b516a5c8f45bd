#pragma once
// One clone finding: two occurrences of the same (or nearly the same) code in one file.

#include "common/stop.h"
#include "context/background_release.h"
#include "json/record.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ostrel::audits {

struct ClonePair {
  std::string algo; // "token", "structural" or "fuzzy"
  uint64_t start1 = 0;
  uint64_t end1 = 0;
  uint64_t start2 = 0;
  uint64_t end2 = 0;
  uint64_t line_count = 0;
  uint64_t node_count = 0; // 0 for the token pass
  uint64_t complexity_score = 0;
};

using ClonePairs = std::vector<ClonePair>;

/// Appends `pair` to the findings of a pass. A repetitive file gives millions of findings, and a
/// list that size moves them all at once when it grows, for a large part of a second in which
/// no stop would be seen: past kStoppableGrowth findings the list grows here instead, moving
/// them in steps that look at `stop`. A stop seen meanwhile leaves the list short (the stopped
/// call drops it).
inline constexpr size_t kStoppableGrowth = 1 << 16;
inline void append_pair(ClonePairs& out, ClonePair&& pair, const StopToken& stop) {
  if (out.size() == out.capacity() && out.size() >= kStoppableGrowth) {
    ClonePairs bigger;
    bigger.reserve(out.size() * 2);
    StopPoll<4096> moving(stop);
    for (auto& found : out) {
      if (moving()) break;
      bigger.push_back(std::move(found));
    }
    // The old block, hundreds of megabytes, is handed back to the system in the background.
    release_in_background(std::make_shared<ClonePairs>(std::exchange(out, std::move(bigger))));
  }
  out.push_back(std::move(pair));
}

/// Findings scoring below this are dropped by every pass.
inline constexpr uint64_t kMinCloneScore = 50;

} // namespace ostrel::audits

// Listed in key order, the order every JSON object of the system is written in, so that a list
// of findings (possibly millions) can be written straight to text without building JSON values.
template <> struct ostrel::json::RecordTraits<ostrel::audits::ClonePair> {
  using R = ostrel::audits::ClonePair;
  static constexpr std::string_view name = "ClonePair";
  static constexpr auto fields =
      std::make_tuple(field("algo", &R::algo), field("complexity_score", &R::complexity_score),
                      field("end1", &R::end1), field("end2", &R::end2),
                      field("line_count", &R::line_count), field("node_count", &R::node_count),
                      field("start1", &R::start1), field("start2", &R::start2));
};
