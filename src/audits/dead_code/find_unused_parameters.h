#pragma once
// The dead-code audit's unused parameters: parameters that the function body never reads. Reads anywhere in the body count,
// nested functions, lambdas and classes included; defaults and decorators do not. Stubs are
// not judged: @overload and abstract methods, and bodies made only of docstrings, `...`,
// `pass` and `raise NotImplementedError`.

#include "audits/dead_code/issue.h"

#include <unordered_set>

namespace ostrel::audits {

/// Reports each function found through "body" arrays before the functions nested in it, each
/// function's parameters sorted by line, then name.
void find_unused_parameters(const json::Value& node, DeadCodeIssues& issues);

/// Adds the id of every Name read (ctx Load) at or below `node`.
void collect_loaded_names(const json::Value& node, std::unordered_set<std::string_view>& names);

} // namespace ostrel::audits
