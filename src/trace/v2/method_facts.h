#pragma once
// Facts condensed from the method's analyses: its loops, its concurrency signals, and whether
// each parameter is passed on to the calls the method makes.

#include "analyzers/called_functions.h"
#include "analyzers/control_flow.h"
#include "trace/v2/contracts.h"
#include "trace/v2/output.h"

#include <string>
#include <vector>

namespace ostrel::trace {

TraceV2LoopAnalysis
build_loop_analysis(const std::vector<analyzers::ControlFlowEntry>& control_flow,
                    const VariableFlow& variable_flow);

TraceV2ConcurrencyFacts
build_concurrency_facts(const std::vector<analyzers::CalledFunctionCall>& called_functions,
                        const VariableFlow& variable_flow);

/// Where the target is defined: its canonical file, name and line span.
struct TargetPlace {
  std::string file;
  std::string method;
  uint64_t def_line = 0;
  uint64_t end_line = 0;
};

TraceV2PropagationFacts
build_propagation_facts(const TraceV2ParameterContract& contract,
                        const std::vector<TraceV2ArgFlow>& arg_flows,
                        const std::vector<analyzers::CalledFunctionCall>& called_functions,
                        const std::vector<analyzers::ControlFlowEntry>& control_flow,
                        const TargetPlace& place);

} // namespace ostrel::trace
