#include "analyzers/analyzer.h"
#include "analyzers/call_sites.h"
#include "analyzers/called_functions.h"
#include "analyzers/class_definitions.h"
#include "analyzers/control_flow.h"
#include "analyzers/decorators.h"
#include "analyzers/docstrings.h"
#include "analyzers/exception_handling.h"
#include "analyzers/existing_tests.h"
#include "analyzers/file_outline.h"
#include "analyzers/imports.h"
#include "analyzers/inheritors.h"
#include "analyzers/param_shapes.h"
#include "analyzers/related_files.h"
#include "analyzers/return_values.h"
#include "analyzers/side_effects.h"
#include "analyzers/type_hints.h"
#include "analyzers/type_references.h"
#include "analyzers/variable_flow.h"
#include "analyzers/variable_types.h"
#include "common/guarded.h"
#include "trace/v2/run.h"

#include <array>
#include <string>

namespace ostrel::analyzers {
namespace {

Result<json::Value> run_file_outline(CallContext& ctx, const Target& target) {
  return file_outline(ctx, target.file_path);
}

constexpr std::array<Analyzer, 20> kTable = {{
    {"call_sites", call_sites},
    {"imports", imports},
    {"param_shapes", param_shapes},
    {"class_definitions", class_definitions},
    {"inheritors", inheritors},
    {"existing_tests", existing_tests},
    {"related_files", related_files},
    {"file_outline", run_file_outline},
    {"decorators", decorators},
    {"docstrings", docstrings},
    {"type_hints", type_hints},
    {"type_references", type_references},
    {"called_functions", called_functions},
    {"variable_flow", variable_flow},
    {"exception_handling", exception_handling},
    {"control_flow", control_flow},
    {"return_values", return_values},
    {"variable_types", variable_types},
    {"side_effects", side_effects},
    {"trace_v2", trace::trace_v2},
}};

} // namespace

std::span<const Analyzer> analyzer_table() { return kTable; }

namespace {

/// The memo key of (analyzer, target): NUL cannot occur in any of the parts.
std::string result_key(std::string_view name, const Target& target) {
  std::string key(name);
  for (const std::string* part : {&target.project_root, &target.file_path, &target.method_name}) {
    key.push_back('\0');
    key.append(*part);
  }
  key.push_back('\0');
  if (target.class_name) key.append("=").append(*target.class_name);
  return key;
}

} // namespace

const Result<json::Value>& analyzer_result(CallContext& ctx, std::string_view name,
                                           const Target& target) {
  return ctx.analysis(result_key(name, target), [&]() -> Result<json::Value> {
    for (const auto& analyzer : kTable)
      if (analyzer.name == name) return guarded([&] { return analyzer.run(ctx, target); });
    return fail_runtime("unknown analyzer " + std::string(name));
  });
}

json::Value take_analyzer_result(CallContext& ctx, std::string_view name, const Target& target) {
  auto taken = ctx.take_analysis(result_key(name, target));
  if (!taken || !*taken) return json::Value();
  return std::move(**taken);
}

} // namespace ostrel::analyzers
