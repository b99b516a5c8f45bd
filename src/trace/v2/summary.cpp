/*
 * Turns the control-flow, return-value and side-effect analyses into three text lists (entry
 * conditions, exit paths, risk flags), each sorted and deduplicated.
 */
#include "trace/v2/summary.h"

#include <algorithm>
#include <string>

namespace ostrel::trace {
namespace {

void sort_unique(Texts& texts) {
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

} // namespace

TraceV2Summary build_summary(const std::vector<analyzers::ControlFlowEntry>& control_flow,
                             const std::vector<analyzers::ReturnValueInfo>& return_values,
                             const std::vector<analyzers::SideEffectInfo>& side_effects) {
  TraceV2Summary summary;
  for (const auto& e : control_flow) {
    // Only these four block types count, and only when a condition text is present.
    const bool entered = e.type == "if" || e.type == "for" || e.type == "asyncfor" ||
                         e.type == "while";
    if (entered && !e.condition.empty()) summary.entry_conditions.push_back(e.condition);
  }
  for (const auto& r : return_values)
    summary.exit_paths.push_back(r.type + "@" + std::to_string(r.line));
  for (const auto& s : side_effects)
    summary.risk_flags.push_back(s.type + ":" + s.name + "@" + std::to_string(s.line));
  // Sorting makes the order independent of the analyses' order and lets unique drop repeated
  // texts.
  sort_unique(summary.entry_conditions);
  sort_unique(summary.exit_paths);
  sort_unique(summary.risk_flags);
  return summary;
}

} // namespace ostrel::trace
