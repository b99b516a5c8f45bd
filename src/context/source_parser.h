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

} // namespace ostrel
