#pragma once
// Python objects as JSON, for documents that hold live objects (the route loader's dict holds
// route classes, sets of methods, endpoint functions, patterns, exception classes as keys),
// which json.dumps cannot write. Runs with the interpreter lock held.
//
// The rules:
//   None, bool, int, float, str       the same JSON value (an int beyond 64 bits: its decimal
//                                     text; a float that is not finite: null)
//   dict                              an object; a key that is not a str becomes text: a class
//                                     by its qualified name, None/bool/int/float as JSON text
//                                     ("null", "true", "404"), anything else by str()
//   list, tuple                       an array
//   set, frozenset                    an array in sorted order (["GET", "POST"])
//   bytes, bytearray                  text (UTF-8, bad bytes replaced)
//   class                             its qualified name: "module.QualName" ("builtins." left out)
//   function, method, other callables with a __qualname__: the same qualified name
//   compiled regular expression       its pattern text
//   anything else                     str(object)
// A container inside itself, or nested deeper than 32 levels, is written as str() there. A
// str() that raises gives "<unprintable TypeName>".

#include "common/error.h"
#include "json/value.h"
#include "python/py_ref.h"

#include <optional>
#include <string_view>

namespace ostrel::py {

/// The JSON form of `object`. Fails only when the interpreter does (memory).
Result<json::Value> object_to_json(PyObject* object);

/// The route loader's document as JSON: none unless its "success" member is True. An exception
/// of the loader is the error, unchanged.
Result<std::optional<json::Value>> load_routes_json(std::string_view app_path);

/// The running interpreter's version as "major.minor", from sys.version_info.
Result<std::string> interpreter_version();

} // namespace ostrel::py
