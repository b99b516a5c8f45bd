#pragma once
// The "class_definitions" analyzer: where the classes that the target file mentions are
// defined in the project.

#include "analyzers/analyzer.h"

#include <set>
#include <string>

namespace ostrel::analyzers {

/// The capitalised names and attribute names of the module (typing names and the constants
/// True, False and None left out), sorted.
std::set<std::string> mentioned_class_names(const json::Value& module);

/// A location record for each `class <Name>(`/`class <Name>:` line of the project's Python
/// files, names in ascending order and each file line once. Fails only when the target file
/// cannot be read or parsed.
Result<json::Value> class_definitions(CallContext& ctx, const Target& target);

/// The project searches class_definitions makes, for the call's search plan.
std::vector<PlannedSearch> class_definitions_searches(CallContext& ctx, const Target& target);

} // namespace ostrel::analyzers
