// Context gathering: the parallel analyzer run and the call sites of a method.

#include "analyzers/runner.h"
#include "common/project_root.h"
#include "module/args.h"
#include "module/boundary.h"
#include "module/entries.h"
#include "python/bridge.h"

namespace ostrel::module {

PyObject* get_context(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"file_path", "method_name", "class_name"};
  PyObject* argv[3];
  if (!match_arguments({"get_context", kNames, 2}, args, kwargs, argv)) return nullptr;
  analyzers::Target target;
  if (!to_text("file_path", argv[0], target.file_path) ||
      !to_text("method_name", argv[1], target.method_name) ||
      !to_optional_text("class_name", argv[2], target.class_name))
    return nullptr;
  target.project_root = current_project_root();

  const json::Value document = without_gil([&] {
    CallContext ctx(target.project_root, py::bridge_parser());
    return analyzers::gather_context(ctx, target);
  });
  return json_text_result(document);
}

PyObject* get_call_sites(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"file_path", "method_name", "class_name"};
  PyObject* argv[3];
  if (!match_arguments({"get_call_sites", kNames, 2}, args, kwargs, argv)) return nullptr;
  return not_available("get_call_sites");
}

} // namespace ostrel::module
