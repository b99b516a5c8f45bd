#include "python/bridge.h"

#include "json/reader.h"
#include "python/exception.h"
#include "python/py_ref.h"

namespace ostrel::py {
namespace {

/// Holds the interpreter lock for its scope, on whatever thread.
class GilScope {
public:
  GilScope() : state_(PyGILState_Ensure()) {}
  ~GilScope() { PyGILState_Release(state_); }
  GilScope(const GilScope&) = delete;
  GilScope& operator=(const GilScope&) = delete;

private:
  PyGILState_STATE state_;
};

PyRef call_attr(const PyRef& module, const char* name, PyObject* arg) {
  PyRef fn = PyRef::steal(PyObject_GetAttrString(module.get(), name));
  if (!fn) return {};
  PyRef args = PyRef::steal(PyTuple_Pack(1, arg));
  if (!args) return {};
  return PyRef::steal(PyObject_Call(fn.get(), args.get(), nullptr));
}

/// Steps 1-5: the tree as JSON text, in a bytes object that keeps it alive.
PyRef tree_text(std::string_view source) {
  PyRef ast = PyRef::steal(PyImport_ImportModule("ast"));
  if (!ast) return {};
  PyRef ast2json = PyRef::steal(PyImport_ImportModule("ast2json"));
  if (!ast2json) return {};
  PyRef json = PyRef::steal(PyImport_ImportModule("json"));
  if (!json) return {};
  PyRef text = make_str(source);
  if (!text) return {};
  PyRef tree = call_attr(ast, "parse", text.get());
  if (!tree) return {};
  PyRef dicts = call_attr(ast2json, "ast2json", tree.get());
  if (!dicts) return {};
  tree = PyRef();
  PyRef dumped = call_attr(json, "dumps", dicts.get());
  if (!dumped) return {};
  dicts = PyRef();
  if (!PyUnicode_Check(dumped.get())) {
    PyErr_SetString(PyExc_TypeError, "json.dumps did not return a str");
    return {};
  }
  return PyRef::steal(PyUnicode_AsUTF8String(dumped.get()));
}

} // namespace

Result<json::Value> parse_source_tree(std::string_view source) {
  GilScope gil;
  PyRef bytes = tree_text(source);
  if (!bytes) return fail(fetch_error());
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) != 0) return fail(fetch_error());

  // The bytes object is immutable and owned here, so its buffer may be read without the lock.
  std::expected<json::Value, std::string> tree;
  PyThreadState* saved = PyEval_SaveThread();
  tree = json::parse(std::string_view(data, static_cast<size_t>(size)));
  PyEval_RestoreThread(saved);
  if (!tree) {
    const std::string message = "JSON parse error: " + tree.error();
    PyErr_SetString(PyExc_ValueError, message.c_str());
    return fail(fetch_error());
  }
  return std::move(*tree);
}

SourceParser bridge_parser() {
  return [](std::string_view source) { return parse_source_tree(source); };
}

} // namespace ostrel::py
