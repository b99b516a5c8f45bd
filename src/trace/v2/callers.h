#pragma once
// Callers of the target with the proof behind each, and the chains from each caller's
// enclosing function to the target.

#include "analyzers/call_sites.h"
#include "trace/v2/output.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrel::trace {

/// The call sites as callers, sorted by file, line and content, each classified by what its
/// line shows: the method's name, a receiver (`self.` / `this.`), the class name, the file.
/// `target_file` is the target's canonical path.
std::vector<TraceV2Caller> build_callers(const std::vector<analyzers::CallSite>& call_sites,
                                         const std::string& method_name,
                                         const std::optional<std::string>& class_name,
                                         const std::string& target_file);

/// The function that encloses a caller, read from its context: the nearest `def` line at or
/// above the call; "caller_site" when there is none, or when it is the target itself (a
/// recursive call in the target's file).
std::string enclosing_function_name(const TraceV2Caller& caller, const std::string& method_name,
                                    const std::string& target_file);

/// One chain of depth 1 per caller (caller node, then the target node), sorted, without
/// chains whose nodes equal the previous chain's.
std::vector<TraceV2CallerChain> build_caller_chains(const std::vector<TraceV2Caller>& callers,
                                                    const std::string& method_name,
                                                    const std::string& target_file);

} // namespace ostrel::trace
