#pragma once
// The file outline: classes and top-level functions of one file with their methods, nested
// classes, decorators, bases, first docstring line and a numbered excerpt of each function.

#include "common/error.h"
#include "context/call_context.h"
#include "json/value.h"

#include <string>

namespace ostrel::analyzers {

/// Fails with the read error's text, or "Failed to parse AST: " + the rendered exception.
Result<json::Value> file_outline(CallContext& ctx, const std::string& file_path);

/// The outline of an already parsed module.
json::Value outline_of_tree(const json::Value& module, std::string_view source);

} // namespace ostrel::analyzers
