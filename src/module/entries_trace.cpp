// Entries whose features are not built yet: they check their arguments, then say so.

#include "module/args.h"
#include "module/boundary.h"
#include "module/entries.h"

namespace ostrel::module {

PyObject* get_symbolic_trace(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"file_path", "method_name", "class_name"};
  PyObject* argv[3];
  if (!match_arguments({"get_symbolic_trace", kNames, 2}, args, kwargs, argv)) return nullptr;
  return not_available("get_symbolic_trace");
}

} // namespace ostrel::module
