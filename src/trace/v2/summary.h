#pragma once
// The trace's summary: the conditions under which the method's blocks are entered, its exit
// paths and its side-effect risks, each a sorted list of distinct texts.

#include "analyzers/control_flow.h"
#include "analyzers/return_values.h"
#include "analyzers/side_effects.h"
#include "trace/v2/output.h"

#include <vector>

namespace ostrel::trace {

TraceV2Summary build_summary(const std::vector<analyzers::ControlFlowEntry>& control_flow,
                             const std::vector<analyzers::ReturnValueInfo>& return_values,
                             const std::vector<analyzers::SideEffectInfo>& side_effects);

} // namespace ostrel::trace
