#include "analyzers/analyzer.h"
#include "analyzers/call_sites.h"
#include "analyzers/class_definitions.h"
#include "analyzers/decorators.h"
#include "analyzers/docstrings.h"
#include "analyzers/existing_tests.h"
#include "analyzers/file_outline.h"
#include "analyzers/imports.h"
#include "analyzers/inheritors.h"
#include "analyzers/related_files.h"
#include "analyzers/type_hints.h"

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
    {"call_sites", call_sites},
    {"imports", imports},
    {"param_shapes", not_available},
    {"class_definitions", class_definitions},
    {"inheritors", inheritors},
    {"existing_tests", existing_tests},
    {"related_files", related_files},
    {"file_outline", run_file_outline},
    {"decorators", decorators},
    {"docstrings", docstrings},
    {"type_hints", type_hints},
    {"type_references", not_available},
    {"called_functions", not_available},
    {"variable_flow", not_available},
    {"exception_handling", not_available},
    {"control_flow", not_available},
    {"return_values", not_available},
    {"variable_types", not_available},
    {"side_effects", not_available},
    {"trace_v2", not_available},
}};

} // namespace

std::span<const Analyzer> analyzer_table() { return kTable; }

} // namespace ostrel::analyzers
