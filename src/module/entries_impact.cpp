// Entries whose features are not built yet: they check their arguments, then say so.

#include "module/args.h"
#include "module/boundary.h"
#include "module/entries.h"

namespace ostrel::module {

PyObject* get_impact_audit(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"file_path", "method_name", "class_name"};
  PyObject* argv[3];
  if (!match_arguments({"get_impact_audit", kNames, 2}, args, kwargs, argv)) return nullptr;
  return not_available("get_impact_audit");
}

} // namespace ostrel::module
