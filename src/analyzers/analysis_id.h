#pragma once
// The identifiers of the twenty analyses of a context run and the names they carry as members
// of the context document. The first nineteen are the analyzers of this folder; the twentieth,
// trace_v2, is built by trace/ from the other nineteen, and analysis/ runs all twenty.

#include <array>
#include <cstddef>
#include <string_view>

namespace ostrel::analyzers {

/// In table order: the order in which a context run starts them.
enum class AnalysisId : unsigned char {
  call_sites,
  imports,
  param_shapes,
  class_definitions,
  inheritors,
  existing_tests,
  related_files,
  file_outline,
  decorators,
  docstrings,
  type_hints,
  type_references,
  called_functions,
  variable_flow,
  exception_handling,
  control_flow,
  return_values,
  variable_types,
  side_effects,
  trace_v2,
};

inline constexpr size_t kAnalysisCount = 20;
static_assert(static_cast<size_t>(AnalysisId::trace_v2) + 1 == kAnalysisCount);

/// The document member names, indexed by AnalysisId.
inline constexpr std::array<std::string_view, kAnalysisCount> kAnalysisNames = {
    "call_sites",         "imports",      "param_shapes",     "class_definitions",
    "inheritors",         "existing_tests", "related_files",  "file_outline",
    "decorators",         "docstrings",   "type_hints",       "type_references",
    "called_functions",   "variable_flow", "exception_handling", "control_flow",
    "return_values",      "variable_types", "side_effects",   "trace_v2",
};

constexpr std::string_view analysis_name(AnalysisId id) {
  return kAnalysisNames[static_cast<size_t>(id)];
}

/// The identifier at a position of the table order.
constexpr AnalysisId analysis_at(size_t index) { return static_cast<AnalysisId>(index); }

} // namespace ostrel::analyzers
