#include "analyzers/analyzer.h"
#include "analyzers/file_outline.h"
#include "analyzers/called_functions.h"
#include "analyzers/control_flow.h"
#include "analyzers/exception_handling.h"
#include "analyzers/param_shapes.h"
#include "analyzers/return_values.h"
#include "analyzers/side_effects.h"
#include "analyzers/type_references.h"
#include "analyzers/variable_flow.h"
#include "analyzers/variable_types.h"

#include <array>

namespace ostrel::analyzers {
namespace {

Result<json::Value> not_available(CallContext&, const Target&) {
  return fail_runtime("not available yet");
}

Result<json::Value> run_file_outline(CallContext& ctx, const Target& target) {
  return file_outline(ctx, target.file_path);
}

constexpr std::array<Analyzer, 20> kTable = {{
    {"call_sites", not_available},
    {"imports", not_available},
    {"param_shapes", param_shapes},
    {"class_definitions", not_available},
    {"inheritors", not_available},
    {"existing_tests", not_available},
    {"related_files", not_available},
    {"file_outline", run_file_outline},
    {"decorators", not_available},
    {"docstrings", not_available},
    {"type_hints", not_available},
    {"type_references", type_references},
    {"called_functions", called_functions},
    {"variable_flow", variable_flow},
    {"exception_handling", exception_handling},
    {"control_flow", control_flow},
    {"return_values", return_values},
    {"variable_types", variable_types},
    {"side_effects", side_effects},
    {"trace_v2", not_available},
}};

} // namespace

std::span<const Analyzer> analyzer_table() { return kTable; }

} // namespace ostrel::analyzers
