// Entries whose features are not built yet: they check their arguments, then say so.

#include "module/args.h"
#include "module/boundary.h"
#include "module/entries.h"

namespace ostrel::module {

PyObject* analyze_clones(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"project_root", "file_path", "level"};
  PyObject* argv[3];
  if (!match_arguments({"analyze_clones", kNames, 2}, args, kwargs, argv)) return nullptr;
  return not_available("analyze_clones");
}

PyObject* analyze_dead_code(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"file_path"};
  PyObject* argv[1];
  if (!match_arguments({"analyze_dead_code", kNames, 1}, args, kwargs, argv)) return nullptr;
  return not_available("analyze_dead_code");
}

} // namespace ostrel::module
