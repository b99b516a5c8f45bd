// Entries whose features are not built yet: they check their arguments, then say so.

#include "module/args.h"
#include "module/boundary.h"
#include "module/entries.h"

namespace ostrel::module {

PyObject* generate_test(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"file_path", "method_name", "class_name", "test_type", "config_json", "callback"};
  PyObject* argv[6];
  if (!match_arguments({"generate_test", kNames, 5}, args, kwargs, argv)) return nullptr;
  return not_available("generate_test");
}

PyObject* run_audit(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"file_path", "method_name", "class_name", "test_type", "config_json", "callback"};
  PyObject* argv[6];
  if (!match_arguments({"run_audit", kNames, 5}, args, kwargs, argv)) return nullptr;
  return not_available("run_audit");
}

} // namespace ostrel::module
