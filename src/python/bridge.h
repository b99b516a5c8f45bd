#pragma once
// The AST bridge: the interpreter parses the source (ast.parse), ast2json turns the tree into
// dictionaries, json.dumps into text, and our reader into a native JSON value.

#include "common/error.h"
#include "context/source_parser.h"
#include "json/value.h"

#include <string_view>

namespace ostrel::py {

/// Callable from any thread: takes the interpreter lock for the Python steps and releases it
/// while the text is read natively. A failure is the Python exception, owned and rendered.
Result<json::Value> parse_source_tree(std::string_view source);

/// The bridge as the core's SourceParser.
SourceParser bridge_parser();

} // namespace ostrel::py
