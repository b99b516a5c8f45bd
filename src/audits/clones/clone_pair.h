#pragma once
// One clone finding: two occurrences of the same (or nearly the same) code in one file, and the
// sink that the passes hand their findings to.

#include "common/stop.h"
#include "context/background_release.h"
#include "json/record.h"

#include <algorithm>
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

/// Findings scoring below this are dropped by every pass.
inline constexpr uint64_t kMinCloneScore = 50;

/// The findings one call may hold. The pairs of a file of many similar functions are quadratic
/// in its size: millions for a few thousand functions, more than any machine holds for a large
/// generated file. Two million findings make a document of about 250 MB.
inline constexpr size_t kDefaultMaxClonePairs = 2'000'000;

/// Where the passes of one call put their findings: counted as they come, so that a call past
/// its limit ends at once, before its findings fill the memory.
class CloneSink {
public:
  CloneSink(ClonePairs& out, size_t max_pairs, StopToken stop)
      : out_(out), max_pairs_(max_pairs), stop_(std::move(stop)) {}

  /// Appends the finding. False once the call is to end (its limit passed, or a stop
  /// requested): the pass returns, and its caller looks at over_limit() and the stop.
  bool add(ClonePair&& pair);

  /// True once more than the limit of findings were found.
  bool over_limit() const { return over_limit_; }
  size_t max_pairs() const { return max_pairs_; }
  const StopToken& stop() const { return stop_; }
  ClonePairs& pairs() { return out_; }

private:
  ClonePairs& out_;
  size_t max_pairs_;
  StopToken stop_;
  size_t found_ = 0;
  bool over_limit_ = false;
};

/// A list of millions of findings moves them all at once when it grows, for a large part of a
/// second in which no stop would be seen: past this size the sink grows it itself, moving them
/// in steps that look at the stop.
inline constexpr size_t kStoppableGrowth = 1 << 16;

inline bool CloneSink::add(ClonePair&& pair) {
  if (++found_ > max_pairs_) {
    over_limit_ = true;
    return false;
  }
  if (out_.size() == out_.capacity() && out_.size() >= kStoppableGrowth) {
    ClonePairs bigger;
    bigger.reserve(std::min(out_.size() * 2, max_pairs_));
    StopPoll<4096> moving(stop_);
    for (auto& found : out_) {
      if (moving()) return false; // the stopped call drops the list
      bigger.push_back(std::move(found));
    }
    // The old block, hundreds of megabytes, is handed back to the system in the background.
    release_in_background(std::make_shared<ClonePairs>(std::exchange(out_, std::move(bigger))));
  }
  out_.push_back(std::move(pair));
  return !stop_.stop_requested();
}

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
