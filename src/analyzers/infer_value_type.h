#pragma once
// A rough type of a returned, yielded or assigned value, read off its syntax alone. The return
// values analyzer passes no known types; the symbolic trace passes the inferred variable types.

#include "json/value.h"

#include <map>
#include <string>

namespace ostrel::analyzers {

/// Variable name to type text.
using TypeMap = std::map<std::string, std::string, std::less<>>;

/// "None" for an absent value (nullptr or JSON null), "bool"/"int"/"float"/"str" for constants,
/// "list"/"dict"/"set"/"tuple" for displays, the called name for calls, the known type (else
/// "Variable") for a name, "Dynamic" for everything else.
std::string infer_value_type(const json::Value* value, const TypeMap& known);

} // namespace ostrel::analyzers
