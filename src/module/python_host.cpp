/*
 * Performs the pipeline host's duties against the interpreter and keeps the process-wide exchange
 * limits. The limits live in one function-local static that exchange_settings reads and
 * lower_exchange_limits only narrows; the remaining methods forward to the bridge, the progress
 * reporter and the interrupt helper.
 */
#include "module/python_host.h"

#include "module/boundary.h"
#include "module/interruptible.h"
#include "python/bridge.h"
#include "python/exception.h"
#include "python/object_json.h"

#include <algorithm>
#include <cstdint>

namespace ostrel::module {

namespace {

http::ClientSettings& process_settings() {
  static http::ClientSettings settings;
  return settings;
}

} // namespace

const http::ClientSettings& exchange_settings() { return process_settings(); }

void lower_exchange_limits(uint64_t max_body_bytes, std::chrono::milliseconds deadline) {
  http::ClientSettings& s = process_settings();
  // Each limit takes the smaller of its current and requested value, so asking for a larger one
  // leaves it unchanged.
  s.max_body_bytes = std::min<uint64_t>(s.max_body_bytes, max_body_bytes);
  s.body_timeout = std::min(s.body_timeout, deadline);
  s.stream_deadline = std::min(s.stream_deadline, deadline);
}

Result<void> PythonHost::check_signals() {
  if (PyErr_CheckSignals() < 0) return fail(py::fetch_error());
  return {};
}

void PythonHost::progress(std::string_view message, int percent) {
  report_progress(callback_, message, percent);
}

SourceParser PythonHost::source_parser(StopToken stop) {
  return py::bridge_parser(std::move(stop));
}

CallTreeParser PythonHost::call_tree_parser(StopToken stop) {
  return py::bridge_call_tree_parser(std::move(stop));
}

Result<std::optional<json::Value>> PythonHost::load_routes(std::string_view app_path) {
  return py::load_routes_json(app_path);
}

Result<std::string> PythonHost::python_version() { return py::interpreter_version(); }

Result<void> PythonHost::run_stoppable(std::stop_source& stop, const std::function<void()>& work) {
  // A signal handler's exception becomes this call's failure rather than being raised here.
  if (auto interrupted = run_interruptible(stop, work)) return fail(std::move(*interrupted));
  return {};
}

} // namespace ostrel::module
