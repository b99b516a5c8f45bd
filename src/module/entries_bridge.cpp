// ostrel_utils._bridge: the AST bridge laid open for the tests and the benchmarks (private; not
// one of the module's functions). The tree of a source as JSON text (whole, or the part that a
// scan for calls reads), its strict comparison with the tree read from another JSON text, and
// the bridge and its conversion step alone, to time; the count of search passes, so that a
// benchmark can see how often a call reads the project; and the backend client's limits lowered,
// so that the tests see what a gigabyte body or a ten-minute stream does in megabytes and seconds.

#include "json/difference.h"
#include "json/reader.h"
#include "module/args.h"
#include "module/boundary.h"
#include "module/entries.h"
#include "module/python_host.h"
#include "python/bridge.h"
#include "python/tree_converter.h"
#include "search/search_pass.h"

namespace ostrel::module {
namespace {

// The bridge's tree of the source as compact JSON text; a bridge failure is raised as the
// exception its Error maps to.
PyObject* source_tree(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"source_code"};
  PyObject* argv[1];
  if (!match_arguments({"source_tree", kNames, 1}, args, kwargs, argv)) return nullptr;
  std::string source;
  if (!to_text("source_code", argv[0], source)) return nullptr;
  auto tree = py::parse_source_tree(source);
  if (!tree) return raise(tree.error());
  return json_text_result(*tree);
}

// Both arguments are required; the returned tree is whatever parse_call_tree keeps for a scan of
// the calls of `name`.
PyObject* call_tree(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"source_code", "name"};
  PyObject* argv[2];
  if (!match_arguments({"call_tree", kNames, 2}, args, kwargs, argv)) return nullptr;
  std::string source, name;
  if (!to_text("source_code", argv[0], source) || !to_text("name", argv[1], name))
    return nullptr;
  auto tree = py::parse_call_tree(source, name);
  if (!tree) return raise(tree.error());
  return json_text_result(*tree);
}

PyObject* tree_difference(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"source_code", "tree_text"};
  PyObject* argv[2];
  if (!match_arguments({"tree_difference", kNames, 2}, args, kwargs, argv)) return nullptr;
  std::string source, text;
  if (!to_text("source_code", argv[0], source) || !to_text("tree_text", argv[1], text))
    return nullptr;
  // Read as the text bridge read json.dumps's output; its failure is the text bridge's own.
  auto read = json::parse(text);
  // An unreadable tree_text raises ValueError, while a failing bridge below is returned as text,
  // so a test can tell the two cases apart.
  if (!read) return raise(Error::value("JSON parse error: " + read.error()));
  auto tree = py::parse_source_tree(source);
  // A bridge failure is a result here, not an exception: the caller gets the str "the bridge
  // failed: " followed by the message.
  if (!tree) return text_result("the bridge failed: " + tree.error().message);
  // No difference maps to None; otherwise the text says where the two trees first differ.
  const auto difference = json::first_difference(*tree, *read);
  if (!difference) Py_RETURN_NONE;
  return text_result(*difference);
}

// Parses and drops the tree, skipping serialization, so a benchmark times the bridge alone.
PyObject* bridge(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"source_code"};
  PyObject* argv[1];
  if (!match_arguments({"bridge", kNames, 1}, args, kwargs, argv)) return nullptr;
  std::string source;
  if (!to_text("source_code", argv[0], source)) return nullptr;
  auto tree = py::parse_source_tree(source);
  if (!tree) return raise(tree.error());
  Py_RETURN_NONE;
}

PyObject* convert(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"tree", "as_text"};
  PyObject* argv[2];
  // Required count 1: the tree must be given, while as_text may be omitted and then counts as
  // false.
  if (!match_arguments({"convert", kNames, 1}, args, kwargs, argv)) return nullptr;
  // Any object's truth value is used; PyObject_IsTrue returns -1 when its __bool__ raises, and
  // that exception is left as the result.
  const int as_text = argv[1] == nullptr ? 0 : PyObject_IsTrue(argv[1]);
  if (as_text < 0) return nullptr;
  auto tree = py::convert_tree(argv[0]);
  // Null is returned with whatever exception convert_tree left pending; nothing is raised here.
  if (!tree) return nullptr;
  if (as_text) return json_text_result(*tree);
  Py_RETURN_NONE;
}

// Registered with METH_NOARGS, so the second parameter is null and unused.
PyObject* search_passes(PyObject*, PyObject*) {
  return PyLong_FromUnsignedLongLong(search::passes_made());
}

PyObject* lower_exchange_limits(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"max_body_bytes", "deadline_ms"};
  PyObject* argv[2];
  if (!match_arguments({"lower_exchange_limits", kNames, 2}, args, kwargs, argv)) return nullptr;
  int64_t max_body = 0, deadline_ms = 0;
  // to_job_id serves only as an int64 reader here, so an out-of-range value keeps the
  // interpreter's OverflowError.
  if (!to_job_id("max_body_bytes", argv[0], max_body) ||
      !to_job_id("deadline_ms", argv[1], deadline_ms))
    return nullptr;
  // Zero and negative limits are refused before the casts below, so the conversion to uint64_t
  // cannot wrap a negative value.
  if (max_body <= 0 || deadline_ms <= 0) {
    PyErr_SetString(PyExc_ValueError, "limits must be positive");
    return nullptr;
  }
  // Both values go through unchanged; whether a value above the current limit is ignored is
  // decided inside module::lower_exchange_limits.
  module::lower_exchange_limits(static_cast<uint64_t>(max_body),
                                std::chrono::milliseconds(deadline_ms));
  Py_RETURN_NONE;
}

// Functions taking keywords have the three-parameter signature, so they are cast through void(*)()
// to fit the PyCFunction slot. Docstrings begin with "name(args)\n--\n\n", the form CPython uses
// to derive __text_signature__. The table must end with the all-null entry.
PyMethodDef kBridgeFunctions[] = {
    {"source_tree", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(source_tree)),
     METH_VARARGS | METH_KEYWORDS,
     "source_tree(source_code)\n--\n\nThe bridge's tree of the source as compact JSON text."},
    {"call_tree", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(call_tree)),
     METH_VARARGS | METH_KEYWORDS,
     "call_tree(source_code, name)\n--\n\nThe part of the bridge's tree that a scan for the "
     "calls of `name` reads, as compact JSON text."},
    {"tree_difference",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(tree_difference)),
     METH_VARARGS | METH_KEYWORDS,
     "tree_difference(source_code, tree_text)\n--\n\n"
     "None when the bridge's tree of the source is the tree the reader reads from tree_text,\n"
     "kind for kind; otherwise where they first differ (or how the bridge failed). Raises\n"
     "ValueError 'JSON parse error: ...' when tree_text cannot be read."},
    {"bridge", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(bridge)),
     METH_VARARGS | METH_KEYWORDS,
     "bridge(source_code)\n--\n\nRuns the bridge on the source and drops the tree."},
    {"convert", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(convert)),
     METH_VARARGS | METH_KEYWORDS,
     "convert(tree, as_text=False)\n--\n\n"
     "Converts a tree that ast.parse returned: its JSON text, or None (the result dropped)."},
    {"search_passes", search_passes, METH_NOARGS,
     "search_passes()\n--\n\n"
     "How many passes over project files the searches of this process have made."},
    {"context_profile",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(context_profile)),
     METH_VARARGS | METH_KEYWORDS,
     "context_profile(file_path, method_name, class_name=None, parallel=False)\n--\n\n"
     "get_context's work with each parse noted (JSON text): run as get_context runs it, or\n"
     "stage by stage with each stage timed."},
    {"lower_exchange_limits",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(lower_exchange_limits)),
     METH_VARARGS | METH_KEYWORDS,
     "lower_exchange_limits(max_body_bytes, deadline_ms)\n--\n\n"
     "Lowers the backend client's body cap and total deadlines for the rest of the process\n"
     "(never raises them)."},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

// If adding the functions fails, the PyRef drops the half-built module and the pending exception
// is left for the caller.
PyObject* make_bridge_module() {
  py::PyRef module = py::PyRef::steal(PyModule_New("ostrel_utils._bridge"));
  if (!module || PyModule_AddFunctions(module.get(), kBridgeFunctions) != 0) return nullptr;
  // release hands the new reference to the caller, as entries.h requires.
  return module.release();
}

} // namespace ostrel::module
