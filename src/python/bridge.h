#pragma once
// The AST bridge: the interpreter parses the source (ast.parse, its one parser of truth), and
// the tree converter reads the resulting objects straight into a native JSON value.

#include "common/error.h"
#include "context/source_parser.h"
#include "json/value.h"

#include <string_view>

namespace ostrel::py {

/// Callable from any thread: takes the interpreter lock for the parse and the conversion, and
/// lets it go with the tree done. A failure is the Python exception, owned and rendered.
Result<json::Value> parse_source_tree(std::string_view source);

/// The bridge as the core's SourceParser.
SourceParser bridge_parser();

} // namespace ostrel::py
