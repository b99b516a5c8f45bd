// Entries whose features are not built yet: they check their arguments, then say so.

#include "module/args.h"
#include "module/boundary.h"
#include "module/entries.h"

namespace ostrel::module {

PyObject* list_deadcode_files(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"project_root"};
  PyObject* argv[1];
  if (!match_arguments({"list_deadcode_files", kNames, 1}, args, kwargs, argv)) return nullptr;
  return not_available("list_deadcode_files");
}

PyObject* rg_search(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"root", "pattern", "file_pattern"};
  PyObject* argv[3];
  if (!match_arguments({"rg_search", kNames, 3}, args, kwargs, argv)) return nullptr;
  return not_available("rg_search");
}

PyObject* rg_search_files(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"root", "pattern", "file_pattern"};
  PyObject* argv[3];
  if (!match_arguments({"rg_search_files", kNames, 3}, args, kwargs, argv)) return nullptr;
  return not_available("rg_search_files");
}

} // namespace ostrel::module
