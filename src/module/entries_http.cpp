// Entries whose features are not built yet: they check their arguments, then say so.

#include "module/args.h"
#include "module/boundary.h"
#include "module/entries.h"

namespace ostrel::module {

PyObject* submit_job(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"base_url", "api_key", "payload_json"};
  PyObject* argv[3];
  if (!match_arguments({"submit_job", kNames, 3}, args, kwargs, argv)) return nullptr;
  return not_available("submit_job");
}

PyObject* poll_job(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"base_url", "api_key", "job_id", "callback"};
  PyObject* argv[4];
  if (!match_arguments({"poll_job", kNames, 3}, args, kwargs, argv)) return nullptr;
  int64_t job_id = 0;
  if (!to_job_id("job_id", argv[2], job_id)) return nullptr;
  return not_available("poll_job");
}

PyObject* stream_job(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"base_url", "api_key", "job_id", "callback"};
  PyObject* argv[4];
  if (!match_arguments({"stream_job", kNames, 3}, args, kwargs, argv)) return nullptr;
  int64_t job_id = 0;
  if (!to_job_id("job_id", argv[2], job_id)) return nullptr;
  return not_available("stream_job");
}

PyObject* ping(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"base_url", "api_key"};
  PyObject* argv[2];
  if (!match_arguments({"ping", kNames, 1}, args, kwargs, argv)) return nullptr;
  return not_available("ping");
}

PyObject* get_user_stats(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"base_url", "api_key"};
  PyObject* argv[2];
  if (!match_arguments({"get_user_stats", kNames, 2}, args, kwargs, argv)) return nullptr;
  return not_available("get_user_stats");
}

} // namespace ostrel::module
