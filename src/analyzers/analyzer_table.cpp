/*
 * Maps each analysis identifier to the function that runs it, and memoises each run per (analysis,
 * target) in the call context. analyzer_result finds the run in a table indexed by the
 * identifier's numeric value, and a compile-time check keeps that table in identifier order.
 * memoized_analysis hands the context a key from result_key and a run wrapped in guarded.
 * take_analysis_result later moves a stored result out by the same key, so both must build it from
 * the same target fields.
 */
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

#include <array>
#include <string>

namespace ostrel::analyzers {
namespace {

// Adapts file_outline, which needs only the file path, to the analyzer signature that takes the
// whole target.
Result<json::Value> run_file_outline(CallContext& ctx, const Target& target) {
  return file_outline(ctx, target.file_path);
}

struct Analyzer {
  AnalysisId id;
  AnalyzerRun run;
};

/// The nineteen analyzers, in the order of their identifiers.
constexpr std::array<Analyzer, kAnalysisCount - 1> kAnalyzers = {{
    {AnalysisId::call_sites, call_sites},
    {AnalysisId::imports, imports},
    {AnalysisId::param_shapes, param_shapes},
    {AnalysisId::class_definitions, class_definitions},
    {AnalysisId::inheritors, inheritors},
    {AnalysisId::existing_tests, existing_tests},
    {AnalysisId::related_files, related_files},
    {AnalysisId::file_outline, run_file_outline},
    {AnalysisId::decorators, decorators},
    {AnalysisId::docstrings, docstrings},
    {AnalysisId::type_hints, type_hints},
    {AnalysisId::type_references, type_references},
    {AnalysisId::called_functions, called_functions},
    {AnalysisId::variable_flow, variable_flow},
    {AnalysisId::exception_handling, exception_handling},
    {AnalysisId::control_flow, control_flow},
    {AnalysisId::return_values, return_values},
    {AnalysisId::variable_types, variable_types},
    {AnalysisId::side_effects, side_effects},
}};

// Fails the build if a row is moved, because analyzer_result relies on row i belonging to
// identifier i.
constexpr bool in_identifier_order() {
  for (size_t i = 0; i < kAnalyzers.size(); ++i)
    if (kAnalyzers[i].id != analysis_at(i)) return false;
  return true;
}
static_assert(in_identifier_order());

/// The memo key of (analysis, target): NUL cannot occur in any of the parts.
std::string result_key(AnalysisId id, const Target& target) {
  // For call_sites with root /p, file a.py, method m and class C, the key is the analysis name,
  // NUL, /p, NUL, a.py, NUL, m, NUL, =C.
  std::string key(analysis_name(id));
  for (const std::string* part : {&target.project_root, &target.file_path, &target.method_name}) {
    key.push_back('\0');
    key.append(*part);
  }
  key.push_back('\0');
  // The "=" marker keeps an empty class name apart from no class: the first key ends in "=", the
  // second ends at the last NUL.
  if (target.class_name) key.append("=").append(*target.class_name);
  return key;
}

} // namespace

const Result<json::Value>& memoized_analysis(CallContext& ctx, AnalysisId id, const Target& target,
                                             AnalyzerRun run) {
  // The context receives the key together with a producer, and the run goes through guarded before
  // its result reaches the memo.
  return ctx.analysis(result_key(id, target), [&]() -> Result<json::Value> {
    return guarded([&] { return run(ctx, target); });
  });
}

const Result<json::Value>& analyzer_result(CallContext& ctx, AnalysisId id, const Target& target) {
  // Identifiers at or past the table size have no row and share one failure, built once.
  const auto index = static_cast<size_t>(id);
  if (index >= kAnalyzers.size()) {
    // Not memoised: the memo's entry of that analysis belongs to whoever runs it.
    static const Result<json::Value> kUnknown =
        fail_runtime("unknown analyzer " + std::string(analysis_name(id)));
    return kUnknown;
  }
  return memoized_analysis(ctx, id, target, kAnalyzers[index].run);
}

// Removes a memoised result from the context and moves its value out to the caller.
json::Value take_analysis_result(CallContext& ctx, AnalysisId id, const Target& target) {
  auto taken = ctx.take_analysis(result_key(id, target));
  // A missing entry and a failed result both give a default-constructed value.
  if (!taken || !*taken) return json::Value();
  return std::move(**taken);
}

} // namespace ostrel::analyzers
