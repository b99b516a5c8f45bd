#pragma once
// The analyzer interface: a run over one target method, and the call's memo of the results.
// Analyzers are stateless functions; the context runner (analysis/) calls them on pool threads,
// concurrently, and the traces and audits read their results through the same memo.

#include "analyzers/analysis_id.h"
#include "common/error.h"
#include "context/call_context.h"
#include "json/value.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace ostrel::analyzers {

/// The target of one context run.
struct Target {
  std::string project_root;               // directory of project-wide searches
  std::string file_path;                  // used unchanged (relative to the current directory)
  std::string method_name;
  std::optional<std::string> class_name;  // the method is inside this class when present
};

/// An analyzer's run: its JSON result (null means nothing to report) or an error whose message
/// becomes the runner's "Analyzer <name> failed: <message>" line.
using AnalyzerRun = Result<json::Value> (*)(CallContext& ctx, const Target& target);

/// The result of an analysis on the target, computed at most once per call by `run`: the runner
/// and the analyses that consume other analyses (the traces) share it. An exception thrown
/// inside the run becomes its failure.
const Result<json::Value>& memoized_analysis(CallContext& ctx, AnalysisId id, const Target& target,
                                             AnalyzerRun run);

/// The result of one of the nineteen analyzers of this folder on the target, through the memo.
/// trace_v2 is no analyzer of this folder: asked for it, this fails with
/// "unknown analyzer trace_v2".
const Result<json::Value>& analyzer_result(CallContext& ctx, AnalysisId id, const Target& target);

/// Moves a computed successful result out of the call's memo (a null value when there is none),
/// so that the runner's document takes it without a copy. Only for the last reader: a later
/// read of the same analysis and target finds an empty value.
json::Value take_analysis_result(CallContext& ctx, AnalysisId id, const Target& target);

} // namespace ostrel::analyzers
