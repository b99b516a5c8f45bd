// The symbolic trace of a method: the timeline of what it does.

#include "common/project_root.h"
#include "module/args.h"
#include "module/boundary.h"
#include "module/entries.h"
#include "module/interruptible.h"
#include "python/bridge.h"
#include "trace/symbolic_trace.h"

namespace ostrel::module {

PyObject* get_symbolic_trace(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"file_path", "method_name", "class_name"};
  PyObject* argv[3];
  if (!match_arguments({"get_symbolic_trace", kNames, 2}, args, kwargs, argv)) return nullptr;
  analyzers::Target target;
  if (!to_path("file_path", argv[0], target.file_path) ||
      !to_text("method_name", argv[1], target.method_name) ||
      !to_optional_text("class_name", argv[2], target.class_name))
    return nullptr;
  target.project_root = current_project_root();
  // Native work only (the bridge takes the lock for its parse): run it with the lock released.
  const auto trace = interruptible([&](const StopToken& stop) {
    CallContext ctx(target.project_root, py::bridge_parser(stop), py::bridge_call_tree_parser(stop),
                    stop);
    return json::to_value(trace::symbolic_trace(ctx, target));
  });
  if (!trace) return nullptr;
  return json_text_result(*trace);
}

} // namespace ostrel::module
