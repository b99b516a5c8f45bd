// Entries whose features are not built yet: they check their arguments, then say so.

#include "module/args.h"
#include "module/boundary.h"
#include "module/entries.h"

namespace ostrel::module {

PyObject* load_fastapi_routes(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"app_path"};
  PyObject* argv[1];
  if (!match_arguments({"load_fastapi_routes", kNames, 1}, args, kwargs, argv)) return nullptr;
  return not_available("load_fastapi_routes");
}

PyObject* get_test_examples(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"config_json", "project_root", "file_path", "method_name", "class_name"};
  PyObject* argv[5];
  if (!match_arguments({"get_test_examples", kNames, 4}, args, kwargs, argv)) return nullptr;
  return not_available("get_test_examples");
}

} // namespace ostrel::module
