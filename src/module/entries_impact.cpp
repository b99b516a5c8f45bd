// The impact audit of a method: its working copy against its last commit, and the callers the
// change may break.

#include "audits/impact/impact_audit.h"
#include "module/boundary.h"
#include "module/entries.h"
#include "module/interruptible.h"
#include "module/target_entry.h"

namespace ostrel::module {

PyObject* get_impact_audit(PyObject*, PyObject* args, PyObject* kwargs) {
  analyzers::Target target;
  if (!extract_target("get_impact_audit", args, kwargs, target)) return nullptr;
  auto report = interruptible([&](const StopToken& stop) {
    CallContext ctx = bridge_context(target, stop);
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
