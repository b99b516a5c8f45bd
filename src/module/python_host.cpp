#include "module/python_host.h"

#include "module/boundary.h"
#include "python/bridge.h"
#include "python/exception.h"
#include "python/object_json.h"

namespace ostrel::module {

Result<void> PythonHost::check_signals() {
  if (PyErr_CheckSignals() < 0) return fail(py::fetch_error());
  return {};
}

void PythonHost::progress(std::string_view message, int percent) {
  report_progress(callback_, message, percent);
}

SourceParser PythonHost::source_parser() { return py::bridge_parser(); }

Result<std::optional<json::Value>> PythonHost::load_routes(std::string_view app_path) {
  return py::load_routes_json(app_path);
}

Result<std::string> PythonHost::python_version() { return py::interpreter_version(); }

} // namespace ostrel::module
