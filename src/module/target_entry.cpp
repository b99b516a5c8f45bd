/*
 * Reads an entry's three target arguments and builds that call's context; both parsers of the
 * context take the same stop token, so one stop request reaches whole-tree parses and call-scan
 * parses alike.
 */
#include "module/target_entry.h"

#include "common/project_root.h"
#include "module/args.h"
#include "python/bridge.h"

namespace ostrel::module {

bool extract_target(const char* function, PyObject* args, PyObject* kwargs,
                    analyzers::Target& target) {
  static constexpr const char* kNames[] = {"file_path", "method_name", "class_name"};
  PyObject* argv[3];
  // The 2 makes only file_path and method_name required; class_name may be left out.
  if (!match_arguments({function, kNames, 2}, args, kwargs, argv)) return false;
  if (!to_path("file_path", argv[0], target.file_path) ||
      !to_text("method_name", argv[1], target.method_name) ||
      !to_optional_text("class_name", argv[2], target.class_name))
    return false;
  // The root is the current directory at the time of the call, independent of file_path.
  target.project_root = current_project_root();
  return true;
}

CallContext bridge_context(const analyzers::Target& target, const StopToken& stop) {
  return CallContext(target.project_root, py::bridge_parser(stop),
                     py::bridge_call_tree_parser(stop), stop);
}

} // namespace ostrel::module
