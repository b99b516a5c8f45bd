#pragma once
// The twenty analyses of a context run: the nineteen analyzers and the trace built from them.
// This layer sits above analyzers/ and trace/ and is the only one that knows both.

#include "analyzers/analyzer.h"

namespace ostrel::analysis {

/// The result of any of the twenty analyses on the target, computed at most once per call and
/// shared through the call's memo with every other reader of it.
const Result<json::Value>& analysis_result(CallContext& ctx, analyzers::AnalysisId id,
                                           const analyzers::Target& target);

} // namespace ostrel::analysis
