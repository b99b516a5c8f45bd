// The impact audit of a method: its working copy against its last commit, and the callers the
// change may break.

#include "audits/impact/impact_audit.h"
#include "common/project_root.h"
#include "module/args.h"
#include "module/boundary.h"
#include "module/entries.h"
#include "module/interruptible.h"
#include "python/bridge.h"

namespace ostrel::module {

PyObject* get_impact_audit(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"file_path", "method_name", "class_name"};
  PyObject* argv[3];
  if (!match_arguments({"get_impact_audit", kNames, 2}, args, kwargs, argv)) return nullptr;
  analyzers::Target target;
  if (!to_path("file_path", argv[0], target.file_path) ||
      !to_text("method_name", argv[1], target.method_name) ||
      !to_optional_text("class_name", argv[2], target.class_name))
    return nullptr;
  target.project_root = current_project_root();
  auto report = interruptible([&](const StopToken& stop) {
    CallContext ctx(target.project_root, py::bridge_parser(stop), py::bridge_call_tree_parser(stop),
                    stop);
    // A stop (Ctrl-C) while git runs kills it; the interrupt is raised by the entry.
    const auto stopped = [&]() -> Result<void> {
      if (stop.stop_requested()) return fail(stopped_error());
      return {};
    };
    return audits::impact::run_impact_audit(ctx, target, stopped);
  });
  if (!report) return nullptr;
  if (!*report) {
    // A Python exception that came out of the audit is raised as it came.
    if (report->error().kind == ErrorKind::python) return raise(report->error());
    Error error = Error::runtime("Failed to analyze impact: " + report->error().message);
    return raise(error);
  }
  return json_text_result(**report);
}

} // namespace ostrel::module
