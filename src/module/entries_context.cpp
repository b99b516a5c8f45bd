// Context gathering: the parallel analyzer run and the call sites of a method.

#include "analysis/runner.h"
#include "analyzers/call_sites.h"
#include "common/project_root.h"
#include "module/args.h"
#include "module/boundary.h"
#include "module/entries.h"
#include "module/interruptible.h"
#include "python/bridge.h"

namespace ostrel::module {
namespace {

/// Extracts (file_path, method_name, class_name=None); the project root is the current
/// directory.
bool extract_target(const char* function, PyObject* args, PyObject* kwargs,
                    analyzers::Target& target) {
  static constexpr const char* kNames[] = {"file_path", "method_name", "class_name"};
  PyObject* argv[3];
  if (!match_arguments({function, kNames, 2}, args, kwargs, argv)) return false;
  if (!to_path("file_path", argv[0], target.file_path) ||
      !to_text("method_name", argv[1], target.method_name) ||
      !to_optional_text("class_name", argv[2], target.class_name))
    return false;
  target.project_root = current_project_root();
  return true;
}

} // namespace

PyObject* get_context(PyObject*, PyObject* args, PyObject* kwargs) {
  analyzers::Target target;
  if (!extract_target("get_context", args, kwargs, target)) return nullptr;
  // The document is written to text on the work's thread, its values freed in the background
  // as they are written: on a large project it runs to megabytes.
  const auto text = interruptible([&](const StopToken& stop) -> Result<std::string> {
    CallContext ctx(target.project_root, py::bridge_parser(stop), py::bridge_call_tree_parser(stop),
                    stop);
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
    CallContext ctx(target.project_root, py::bridge_parser(stop), py::bridge_call_tree_parser(stop),
                    stop);
    return analyzers::call_sites(ctx, target);
  });
  if (!sites) return nullptr;
  if (!*sites) return raise(sites->error());
  return json_text_result(**sites);
}

} // namespace ostrel::module
