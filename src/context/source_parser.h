#pragma once
// How the core asks for a syntax tree. The Python layer supplies the implementation (the AST
// bridge); the core only sees this signature and never includes Python.h.

#include "common/error.h"
#include "json/value.h"

#include <functional>
#include <string_view>

namespace ostrel {

/// Parses Python source into its JSON tree. A failure carries the rendered Python exception
/// ("SyntaxError: invalid syntax (<unknown>, line 1)") and the exception object itself.
using SourceParser = std::function<Result<json::Value>(std::string_view source)>;

/// Parses Python source as SourceParser does, and keeps of the tree only what a scan for the
/// calls of `name` reads: a "Module" whose "body" lists, in walk order, the outermost Call
/// nodes whose func is a Name with id `name` or an Attribute with attr `name`, and the Assign
/// and AnnAssign statements whose value is such a call, each node whole. Walking it finds the
/// same calls, with the same members, as walking the whole tree; converting only those is
/// what a call that looks into many files for one name can afford.
using CallTreeParser =
    std::function<Result<json::Value>(std::string_view source, std::string_view name)>;

} // namespace ostrel
