// Context gathering: the parallel analyzer run and the call sites of a method.

#include "analysis/runner.h"
#include "analyzers/call_sites.h"
#include "module/boundary.h"
#include "module/entries.h"
#include "module/interruptible.h"
#include "module/target_entry.h"

namespace ostrel::module {
PyObject* get_context(PyObject*, PyObject* args, PyObject* kwargs) {
  analyzers::Target target;
  if (!extract_target("get_context", args, kwargs, target)) return nullptr;
  // The document is written to text on the work's thread, its values freed in the background
  // as they are written: on a large project it runs to megabytes.
  const auto text = interruptible([&](const StopToken& stop) -> Result<std::string> {
    CallContext ctx = bridge_context(target, stop);
    auto written = analysis::write_context(ctx, target);
    if (!written) return fail(Error::value("Serialization error: " + written.error()));
    return std::move(*written);
  });
  if (!text) return nullptr;
  if (!*text) return raise(text->error());
  return text_result(**text);
}

PyObject* get_call_sites(PyObject*, PyObject* args, PyObject* kwargs) {
  analyzers::Target target;
  if (!extract_target("get_call_sites", args, kwargs, target)) return nullptr;
  // Text only, no Python objects: the search runs with the lock released.
  auto sites = interruptible([&](const StopToken& stop) {
    CallContext ctx = bridge_context(target, stop);
    return analyzers::call_sites(ctx, target);
  });
  if (!sites) return nullptr;
  if (!*sites) return raise(sites->error());
  return json_text_result(**sites);
}

} // namespace ostrel::module
