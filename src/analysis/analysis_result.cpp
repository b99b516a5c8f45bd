/*
 * Routes trace_v2 through the shared memo with the trace builder as its run, and sends every other
 * analysis to the analyzer table.
 */
#include "analysis/analysis_result.h"

#include "trace/v2/run.h"

namespace ostrel::analysis {

const Result<json::Value>& analysis_result(CallContext& ctx, analyzers::AnalysisId id,
                                           const analyzers::Target& target) {
  // analyzer_result fails with "unknown analyzer trace_v2", so this analysis must name its own
  // run.
  if (id == analyzers::AnalysisId::trace_v2)
    return analyzers::memoized_analysis(ctx, id, target, trace::trace_v2);
  return analyzers::analyzer_result(ctx, id, target);
}

} // namespace ostrel::analysis
