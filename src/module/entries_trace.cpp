// The symbolic trace of a method: the timeline of what it does.

#include "module/boundary.h"
#include "module/entries.h"
#include "module/interruptible.h"
#include "module/target_entry.h"
#include "trace/symbolic_trace.h"

namespace ostrel::module {

PyObject* get_symbolic_trace(PyObject*, PyObject* args, PyObject* kwargs) {
  analyzers::Target target;
  if (!extract_target("get_symbolic_trace", args, kwargs, target)) return nullptr;
  // Native work only (the bridge takes the lock for its parse): run it with the lock released.
  const auto trace = interruptible([&](const StopToken& stop) {
    CallContext ctx = bridge_context(target, stop);
    return json::to_value(trace::symbolic_trace(ctx, target));
  });
  if (!trace) return nullptr;
  return json_text_result(*trace);
}

} // namespace ostrel::module
