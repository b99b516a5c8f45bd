#pragma once
// The AST bridge: the interpreter parses the source (ast.parse, its one parser of truth), and
// the tree converter reads the resulting objects straight into a native JSON value.

#include "common/error.h"
#include "common/stop.h"
#include "context/source_parser.h"
#include "json/value.h"

#include <string_view>

namespace ostrel::py {

/// Callable from any thread: takes the interpreter lock for the parse and the conversion, and
/// lets it go with the tree done. A failure is the Python exception, owned and rendered. Once
/// `stop` is requested, a parse that was still waiting for the lock gives up with
/// stopped_error() rather than hold the lock for its whole length, and so does the conversion.
Result<json::Value> parse_source_tree(std::string_view source, const StopToken& stop = {});

/// The same parse, converting only what a scan for the calls of `name` reads (convert_calls).
Result<json::Value> parse_call_tree(std::string_view source, std::string_view name,
                                    const StopToken& stop = {});

/// The bridge as the core's SourceParser, giving up as above once `stop` is requested.
SourceParser bridge_parser(StopToken stop = {});

/// parse_call_tree as the core's CallTreeParser, giving up likewise.
CallTreeParser bridge_call_tree_parser(StopToken stop = {});

} // namespace ostrel::py
