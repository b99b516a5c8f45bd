// Test examples and the FastAPI route loader.

#include "module/args.h"
#include "module/boundary.h"
#include "module/entries.h"
#include "pipeline/test_examples.h"
#include "python/fastapi_routes.h"

namespace ostrel::module {
namespace {

/// {"name": ..., "path": ..., "content": ...} in that insertion order.
py::PyRef example_dict(const pipeline::TestExample& example) {
  // PyDict_New returns NULL with a Python error set when it fails, and the empty PyRef returned
  // here tells the caller to stop with that error.
  py::PyRef dict = py::PyRef::steal(PyDict_New());
  if (!dict) return {};
  // The array holds pointers to the example's own strings, and its order fixes the insertion order
  // of the keys: "name", then "path", then "content".
  const std::pair<const char*, const std::string*> items[] = {
      {"name", &example.name}, {"path", &example.path}, {"content", &example.content}};
  for (const auto& [key, text] : items) {
    py::PyRef value = py::make_str(*text);
    // PyDict_SetItemString does not steal the value, so the dict keeps its own reference. The
    // first failed conversion or insertion returns an empty reference, and the rest of the keys
    // are skipped.
    if (!value || PyDict_SetItemString(dict.get(), key, value.get()) != 0) return {};
  }
  return dict;
}

} // namespace

PyObject* load_fastapi_routes(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"app_path"};
  PyObject* argv[1];
  // The single name is required, so calling with no app_path fails here with the error that
  // match_arguments sets.
  if (!match_arguments({"load_fastapi_routes", kNames, 1}, args, kwargs, argv)) return nullptr;
  std::string app_path;
  if (!to_text("app_path", argv[0], app_path)) return nullptr;

  // Importing the user's application is interpreter work: the lock stays held throughout.
  auto document = py::load_routes(app_path);
  if (!document) return raise(document.error());
  // release hands the route document's reference to the interpreter as the function's result.
  return document->release();
}

PyObject* get_test_examples(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"config_json", "project_root", "file_path",
                                           "method_name", "class_name"};
  PyObject* argv[5];
  // The count 4 makes only the first four names required. class_name may be omitted, and argv[4]
  // then goes to to_optional_text.
  if (!match_arguments({"get_test_examples", kNames, 4}, args, kwargs, argv)) return nullptr;
  std::string config_json, project_root, file_path, method_name;
  std::optional<std::string> class_name;
  if (!to_text("config_json", argv[0], config_json) ||
      !to_path("project_root", argv[1], project_root) ||
      !to_path("file_path", argv[2], file_path) || !to_text("method_name", argv[3], method_name) ||
      !to_optional_text("class_name", argv[4], class_name))
    return nullptr;

  // Reading the options and searching for examples use only C++ strings, so they run with the lock
  // released. Python objects are made only after without_gil returns.
  auto examples = without_gil([&] {
    const auto options = pipeline::read_example_options(config_json);
    return pipeline::find_test_examples(options, project_root, file_path, method_name,
                                        class_name);
  });
  if (!examples) return raise(examples.error());

  py::PyRef list = py::PyRef::steal(PyList_New(0));
  if (!list) return nullptr;
  for (const auto& example : *examples) {
    py::PyRef dict = example_dict(example);
    // On any failure nullptr is returned with the Python error already set. The list and the items
    // appended so far go with it.
    if (!dict || PyList_Append(list.get(), dict.get()) != 0) return nullptr;
  }
  return list.release();
}

} // namespace ostrel::module
