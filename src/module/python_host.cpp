#include "module/python_host.h"

#include "module/boundary.h"
#include "module/interruptible.h"
#include "python/bridge.h"
#include "python/exception.h"
#include "python/object_json.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>

namespace ostrel::module {

// The test suite lowers the limits through one variable whose name says what it is for,
// "OSTREL_TEST_ONLY_HTTP_LIMITS=max_body=<bytes>,deadline_ms=<ms>" (the body cap, and both the
// body's and the stream's total deadline), read once per process. A value can only lower a
// limit, never raise it, so the variable can make the client stricter but never weaker;
// anything it does not understand is ignored.
const http::ClientSettings& exchange_settings() {
  static const http::ClientSettings settings = [] {
    http::ClientSettings s;
    const char* text = std::getenv("OSTREL_TEST_ONLY_HTTP_LIMITS");
    if (text == nullptr) return s;
    std::string_view rest(text);
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      const std::string_view item = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      const auto eq = item.find('=');
      if (eq == std::string_view::npos) continue;
      const std::string_view name = item.substr(0, eq), value = item.substr(eq + 1);
      uint64_t n = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      if (ec != std::errc() || end != value.data() + value.size() || n == 0) continue;
      if (name == "max_body") {
        s.max_body_bytes = std::min<uint64_t>(s.max_body_bytes, n);
      } else if (name == "deadline_ms") {
        const auto ms = std::chrono::milliseconds(
            std::min<uint64_t>(n, static_cast<uint64_t>(s.body_timeout.count())));
        s.body_timeout = std::min(s.body_timeout, ms);
        s.stream_deadline = std::min(s.stream_deadline, ms);
      }
    }
    return s;
  }();
  return settings;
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
  if (auto interrupted = run_interruptible(stop, work)) return fail(std::move(*interrupted));
  return {};
}

} // namespace ostrel::module
