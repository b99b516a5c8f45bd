// The impact audit of a method: its working copy against its last commit, and the callers the
// change may break.

#include "audits/impact/impact_audit.h"
#include "common/project_root.h"
#include "module/args.h"
#include "module/boundary.h"
#include "module/entries.h"
#include "python/bridge.h"
#include "python/exception.h"

namespace ostrel::module {
namespace {

/// Runs pending signal handlers from the waiting thread, taking the lock for that moment; a
/// handler that raises (Ctrl-C) ends the wait for git with its exception.
Result<void> check_signals() {
  const PyGILState_STATE state = PyGILState_Ensure();
  Result<void> result;
  if (PyErr_CheckSignals() < 0) result = fail(py::fetch_error());
  PyGILState_Release(state);
  return result;
}

} // namespace

PyObject* get_impact_audit(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"file_path", "method_name", "class_name"};
  PyObject* argv[3];
  if (!match_arguments({"get_impact_audit", kNames, 2}, args, kwargs, argv)) return nullptr;
  analyzers::Target target;
  if (!to_text("file_path", argv[0], target.file_path) ||
      !to_text("method_name", argv[1], target.method_name) ||
      !to_optional_text("class_name", argv[2], target.class_name))
    return nullptr;
  target.project_root = current_project_root();
  auto report = without_gil([&] {
    CallContext ctx(target.project_root, py::bridge_parser());
    return audits::impact::run_impact_audit(ctx, target, check_signals);
  });
  if (!report) {
    // An interruption (Ctrl-C while git ran) is raised as it came.
    if (report.error().kind == ErrorKind::python) return raise(report.error());
    Error error = Error::runtime("Failed to analyze impact: " + report.error().message);
    return raise(error);
  }
  return json_text_result(*report);
}

} // namespace ostrel::module
