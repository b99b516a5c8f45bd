// The backend client: submit, poll, stream, ping and statistics. The exchanges live in
// src/http; this file converts arguments and binds them to the interpreter: the lock is given
// up around every network wait and sleep slice, and pending signals (Ctrl-C) are checked each
// time it is taken back.

#include "http/jobs.h"
#include "module/args.h"
#include "module/boundary.h"
#include "module/entries.h"
#include "module/python_host.h"

namespace ostrel::module {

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

namespace {

/// A job followed to its result (poll_job, stream_job): the arguments (base_url, api_key,
/// job_id, callback=None) and the exchange of that name.
using FollowJob = Result<std::string> (*)(std::string_view base_url, std::string_view api_key,
                                          int64_t job_id, Host& host,
                                          const http::ClientSettings& settings);

PyObject* follow_job(const char* function, FollowJob follow, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"base_url", "api_key", "job_id", "callback"};
  PyObject* argv[4];
  if (!match_arguments({function, kNames, 3}, args, kwargs, argv)) return nullptr;
  std::string base_url, api_key;
  int64_t job_id = 0;
  if (!to_text("base_url", argv[0], base_url) || !to_text("api_key", argv[1], api_key) ||
      !to_job_id("job_id", argv[2], job_id))
    return nullptr;
  const py::PyRef callback = to_callback(argv[3]);

  PythonHost host(callback.get());
  auto result = follow(base_url, api_key, job_id, host, exchange_settings());
  if (!result) return raise(result.error());
  return text_result(*result);
}

} // namespace

PyObject* poll_job(PyObject*, PyObject* args, PyObject* kwargs) {
  return follow_job("poll_job", http::poll_job, args, kwargs);
}

PyObject* stream_job(PyObject*, PyObject* args, PyObject* kwargs) {
  return follow_job("stream_job", http::stream_job, args, kwargs);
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
