#pragma once
// One dead-code finding and the small pieces every rule shares: the line of a node, the
// fixed texts of each kind of finding, and the deterministic order of findings whose order
// a hash map would otherwise decide.

#include "json/record.h"
#include "json/value.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ostrel::audits {

struct DeadCodeIssue {
  std::string type;
  std::string message;
  std::string snippet;
  uint64_t line = 0;
};

using DeadCodeIssues = std::vector<DeadCodeIssue>;

/// Names bound in one scope, class or function, each with the line of its last binding.
/// The names point into the syntax tree, which outlives the analysis.
using NameLines = std::unordered_map<std::string_view, uint64_t>;

/// The node's "lineno" read as an unsigned integer; 0 when absent or negative.
uint64_t node_line(const json::Value& node);

DeadCodeIssue unreachable_issue(const json::Value& statement);
DeadCodeIssue unused_variable_issue(std::string_view name, uint64_t line);
DeadCodeIssue unused_import_issue(std::string_view name, uint64_t line);
DeadCodeIssue unused_method_issue(std::string_view name, uint64_t line);
DeadCodeIssue unused_parameter_issue(std::string_view name, uint64_t line);

/// The entries of `names` that `is_used` rejects, sorted by line, then name, so the same input
/// always yields the same output.
template <class IsUsed>
std::vector<std::pair<std::string_view, uint64_t>> unused_entries(const NameLines& names,
                                                                  IsUsed&& is_used) {
  std::vector<std::pair<std::string_view, uint64_t>> out;
  for (const auto& [name, line] : names) {
    if (!is_used(name)) out.emplace_back(name, line);
  }
  std::sort(out.begin(), out.end(), [](const auto& x, const auto& y) {
    return x.second != y.second ? x.second < y.second : x.first < y.first;
  });
  return out;
}

} // namespace ostrel::audits

template <> struct ostrel::json::RecordTraits<ostrel::audits::DeadCodeIssue> {
  using R = ostrel::audits::DeadCodeIssue;
  static constexpr std::string_view name = "DeadCodeIssue";
  static constexpr auto fields =
      std::make_tuple(field("type", &R::type), field("message", &R::message),
                      field("snippet", &R::snippet), field("line", &R::line));
};
