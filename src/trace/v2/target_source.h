#pragma once
// The target method's own source: its lines and its node in the target file's tree, read
// through the call context (the tree is the one the other analyses of the call parsed).

#include "analyzers/analyzer.h"
#include "json/value.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace ostrel::trace {

struct TargetSource {
  SharedText text;
  SharedTree tree;
  std::vector<std::string_view> file_lines; // every line of the target file
  const json::Value* node = nullptr;        // the method's definition; null when not found
  uint64_t def_line = 0;                    // the `def` line; 0 when not found
  uint64_t end_line = 0;

  /// The method's lines, `def` line first; empty when the method was not found.
  std::span<const std::string_view> method_lines() const;
};

/// Loads the target; a file that cannot be read or parsed, or a missing method, gives a source
/// without lines (the stages that read it then find nothing).
TargetSource load_target_source(CallContext& ctx, const analyzers::Target& target);

} // namespace ostrel::trace
