#pragma once
// One clone finding: two occurrences of the same (or nearly the same) code in one file.

#include "json/record.h"

#include <cstdint>
#include <string>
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
