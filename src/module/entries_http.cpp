// The backend client: submit, poll, stream, ping and statistics. The exchanges live in
// src/http; this file converts arguments and binds them to the interpreter: the lock is given
// up around every network wait and sleep slice, and pending signals (Ctrl-C) are checked each
// time it is taken back.

#include "http/jobs.h"
#include "module/args.h"
#include "module/boundary.h"
#include "module/entries.h"
#include "python/exception.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdlib>

namespace ostrel::module {
namespace {

/// The interpreter side of an exchange, on the calling thread.
class PythonHost final : public http::Host {
public:
  explicit PythonHost(PyObject* callback = nullptr) : callback_(callback) {}

  void release() override { saved_ = PyEval_SaveThread(); }
  void reacquire() override { PyEval_RestoreThread(saved_); }
  Result<void> check_signals() override {
    if (PyErr_CheckSignals() < 0) return fail(py::fetch_error());
    return {};
  }
  void progress(std::string_view message, int percent) override {
    report_progress(callback_, message, percent);
  }
  bool wants_progress() const override { return callback_ != nullptr; }

private:
  PyObject* callback_;
  PyThreadState* saved_ = nullptr;
};

/// The limits of the exchanges. The test suite lowers them through one variable whose name says
/// what it is for, "OSTREL_TEST_ONLY_HTTP_LIMITS=max_body=<bytes>,deadline_ms=<ms>" (the body
/// cap, and both the body's and the stream's total deadline), read once per process. A value can
/// only lower a limit, never raise it, so the variable can make the client stricter but never
/// weaker; anything it does not understand is ignored.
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

} // namespace

PyObject* submit_job(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"base_url", "api_key", "payload_json"};
  PyObject* argv[3];
  if (!match_arguments({"submit_job", kNames, 3}, args, kwargs, argv)) return nullptr;
  std::string base_url, api_key, payload;
  if (!to_text("base_url", argv[0], base_url) || !to_text("api_key", argv[1], api_key) ||
      !to_text("payload_json", argv[2], payload))
    return nullptr;

  PythonHost host;
  auto job_id = http::submit_job(base_url, api_key, payload, host, exchange_settings());
  if (!job_id) return raise(job_id.error());
  return PyLong_FromLongLong(*job_id);
}

PyObject* poll_job(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"base_url", "api_key", "job_id", "callback"};
  PyObject* argv[4];
  if (!match_arguments({"poll_job", kNames, 3}, args, kwargs, argv)) return nullptr;
  std::string base_url, api_key;
  int64_t job_id = 0;
  if (!to_text("base_url", argv[0], base_url) || !to_text("api_key", argv[1], api_key) ||
      !to_job_id("job_id", argv[2], job_id))
    return nullptr;
  const py::PyRef callback = to_callback(argv[3]);

  PythonHost host(callback.get());
  auto result = http::poll_job(base_url, api_key, job_id, host, exchange_settings());
  if (!result) return raise(result.error());
  return text_result(*result);
}

PyObject* stream_job(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"base_url", "api_key", "job_id", "callback"};
  PyObject* argv[4];
  if (!match_arguments({"stream_job", kNames, 3}, args, kwargs, argv)) return nullptr;
  std::string base_url, api_key;
  int64_t job_id = 0;
  if (!to_text("base_url", argv[0], base_url) || !to_text("api_key", argv[1], api_key) ||
      !to_job_id("job_id", argv[2], job_id))
    return nullptr;
  const py::PyRef callback = to_callback(argv[3]);

  PythonHost host(callback.get());
  auto result = http::stream_job(base_url, api_key, job_id, host, exchange_settings());
  if (!result) return raise(result.error());
  return text_result(*result);
}

PyObject* ping(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"base_url", "api_key"};
  PyObject* argv[2];
  if (!match_arguments({"ping", kNames, 1}, args, kwargs, argv)) return nullptr;
  std::string base_url;
  std::optional<std::string> api_key;
  if (!to_text("base_url", argv[0], base_url) || !to_optional_text("api_key", argv[1], api_key))
    return nullptr;

  PythonHost host;
  auto body = http::ping(base_url, api_key, host, exchange_settings());
  if (!body) return raise(body.error());
  return text_result(*body);
}

PyObject* get_user_stats(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"base_url", "api_key"};
  PyObject* argv[2];
  if (!match_arguments({"get_user_stats", kNames, 2}, args, kwargs, argv)) return nullptr;
  std::string base_url, api_key;
  if (!to_text("base_url", argv[0], base_url) || !to_text("api_key", argv[1], api_key))
    return nullptr;

  PythonHost host;
  auto body = http::get_user_stats(base_url, api_key, host, exchange_settings());
  if (!body) return raise(body.error());
  return text_result(*body);
}

} // namespace ostrel::module
