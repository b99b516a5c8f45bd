// Project search: content and file search, and the dead-code file listing.

#include "module/args.h"
#include "module/boundary.h"
#include "module/entries.h"
#include "module/interruptible.h"
#include "search/deadcode_files.h"
#include "search/project_search.h"

namespace ostrel::module {

namespace {

// The converted arguments shared by rg_search and rg_search_files.
struct SearchArguments {
  std::string root;
  std::string pattern;
  std::optional<std::string> file_pattern;
};

bool search_arguments(const char* function, PyObject* args, PyObject* kwargs,
                      SearchArguments& out) {
  static constexpr const char* kNames[] = {"root", "pattern", "file_pattern"};
  PyObject* argv[3];
  // The count 3 makes all three positions required. file_pattern still goes through
  // to_optional_text, which fills the optional field from argv[2]. The result is false with a
  // Python error set on the first failure.
  if (!match_arguments({function, kNames, 3}, args, kwargs, argv)) return false;
  return to_path("root", argv[0], out.root) && to_text("pattern", argv[1], out.pattern) &&
         to_optional_text("file_pattern", argv[2], out.file_pattern);
}

/// A list of str from the paths, decoded as os.fsdecode decodes them.
PyObject* path_list(const std::vector<std::string>& texts) {
  // The list is made at full length, and every slot is then filled with PyList_SetItem. That call
  // steals the reference, hence text.release().
  py::PyRef list = py::PyRef::steal(PyList_New(static_cast<Py_ssize_t>(texts.size())));
  if (!list) return nullptr;
  for (size_t i = 0; i < texts.size(); ++i) {
    py::PyRef text = py::make_path_str(texts[i]);
    if (!text) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), text.release());
  }
  return list.release();
}

/// The matches as dicts with the keys "file", "line" and "content", inserted in that order.
PyObject* match_list(const std::vector<search::SearchMatch>& matches) {
  py::PyRef list = py::PyRef::steal(PyList_New(static_cast<Py_ssize_t>(matches.size())));
  // The three keys are interned once and reused by every dict. For 1000 matches, three key strings
  // are made instead of 3000.
  py::PyRef file_key = py::PyRef::steal(PyUnicode_InternFromString("file"));
  py::PyRef line_key = py::PyRef::steal(PyUnicode_InternFromString("line"));
  py::PyRef content_key = py::PyRef::steal(PyUnicode_InternFromString("content"));
  if (!list || !file_key || !line_key || !content_key) return nullptr;
  // Matches of one file come together: its path object is made once.
  const std::string* last_file = nullptr;
  py::PyRef file;
  for (size_t i = 0; i < matches.size(); ++i) {
    const search::SearchMatch& match = matches[i];
    // Only adjacent matches share a path object. For files in the order A, A, B, A, the path of A
    // is made twice: once for the first two matches and again for the last.
    if (last_file == nullptr || *last_file != match.file) {
      file = py::make_path_str(match.file);
      last_file = &match.file;
    }
    py::PyRef line = py::PyRef::steal(PyLong_FromUnsignedLongLong(match.line));
    py::PyRef content = py::make_str(match.content);
    py::PyRef item = py::PyRef::steal(PyDict_New());
    // PyDict_SetItem takes its own reference to each key and value. A NULL from any conversion,
    // including a failed path for a new file, ends the call with nullptr.
    if (!file || !line || !content || !item ||
        PyDict_SetItem(item.get(), file_key.get(), file.get()) != 0 ||
        PyDict_SetItem(item.get(), line_key.get(), line.get()) != 0 ||
        PyDict_SetItem(item.get(), content_key.get(), content.get()) != 0)
      return nullptr;
    // PyList_SetItem steals the dict's reference, so it is released from item.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item.release());
  }
  return list.release();
}

} // namespace

// Unlike the two searches, the file names are returned as JSON text rather than a Python list.
PyObject* list_deadcode_files(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"project_root"};
  PyObject* argv[1];
  if (!match_arguments({"list_deadcode_files", kNames, 1}, args, kwargs, argv)) return nullptr;
  std::string project_root;
  if (!to_path("project_root", argv[0], project_root)) return nullptr;

  auto files = interruptible(
      [&](const StopToken& stop) { return search::list_deadcode_files(project_root, stop); });
  // An empty outer result returns nullptr without raising anything here. An error inside it is the
  // listing's own error, and that one is raised.
  if (!files) return nullptr;
  if (!*files) return raise(files->error());
  json::Value array = json::Value::array();
  // The names are moved out of the result into the JSON array, not copied.
  for (std::string& file : **files) array.push_back(std::move(file));
  return json_text_result(array);
}

PyObject* rg_search(PyObject*, PyObject* args, PyObject* kwargs) {
  SearchArguments a;
  if (!search_arguments("rg_search", args, kwargs, a)) return nullptr;
  auto matches = interruptible([&](const StopToken& stop) {
    return search::search(a.root, a.pattern, a.file_pattern, stop);
  });
  if (!matches) return nullptr;
  if (!*matches) return raise(matches->error());
  // Each match becomes a dict of file, line and content, in the order the search returned them.
  return match_list(**matches);
}

PyObject* rg_search_files(PyObject*, PyObject* args, PyObject* kwargs) {
  SearchArguments a;
  if (!search_arguments("rg_search_files", args, kwargs, a)) return nullptr;
  auto files = interruptible([&](const StopToken& stop) {
    return search::search_files(a.root, a.pattern, a.file_pattern, stop);
  });
  if (!files) return nullptr;
  if (!*files) return raise(files->error());
  // The matching files are returned as a list of str paths.
  return path_list(**files);
}

} // namespace ostrel::module
