#pragma once
// The FastAPI route loader: imports the user's application inside the running interpreter and
// describes it with the application's own objects (route classes, method sets, endpoint
// functions) as values. Everything here runs with the interpreter lock held.

#include "common/error.h"
#include "python/py_ref.h"

#include <optional>
#include <string>
#include <string_view>

namespace ostrel::py {

/// "path[:attribute]" split at its colons: the path and the attribute ("app" without a colon).
struct AppPath {
  std::string path;
  std::string attribute;
};
AppPath split_app_path(std::string_view app_path);

/// The module name of an application path: "app/main.py" gives "app.main".
std::string module_name_for(std::string_view path);

/// True when the object has "routes", "openapi" and "add_route" (hasattr semantics). An
/// exception other than AttributeError is the error.
Result<bool> looks_like_fastapi_app(PyObject* object);

/// The application object, an empty reference when none is found (missing path, failed import,
/// nothing app-like), or the Python exception that must reach the caller. When the import of
/// the user's module raised, `cause` (if given) receives that exception as "TypeName: text".
Result<PyRef> locate_app(std::string_view app_path,
                         std::optional<std::string>* cause = nullptr);

/// The route document: a dict with "success" True and the application's description, or
/// "success" False and "error" when no application was found, then "cause" when the import of
/// the application's module raised.
Result<PyRef> load_routes(std::string_view app_path);

} // namespace ostrel::py
