#include "python/bridge.h"

#include "python/exception.h"
#include "python/gil_scope.h"
#include "python/py_ref.h"
#include "python/tree_converter.h"

namespace ostrel::py {
namespace {

/// ast.parse(source), looked up on each call as Python code would (a replaced ast.parse is
/// the one called).
PyRef parse(std::string_view source) {
  PyRef ast = PyRef::steal(PyImport_ImportModule("ast"));
  if (!ast) return {};
  PyRef parse_function = PyRef::steal(PyObject_GetAttrString(ast.get(), "parse"));
  if (!parse_function) return {};
  PyRef text = make_str(source);
  if (!text) return {};
  return PyRef::steal(PyObject_CallFunctionObjArgs(parse_function.get(), text.get(), nullptr));
}

int release_tree(void* tree) {
  Py_DECREF(static_cast<PyObject*>(tree));
  return 0;
}

/// The tree of a call that gave up is freed by the interpreter's main thread at its next
/// chance, not here: freeing the tree of a large file takes a good part of a second, which the
/// caller waiting for the call to end (with its KeyboardInterrupt) would wait too.
void release_later(PyRef tree) {
  PyObject* const object = tree.release();
  if (Py_AddPendingCall(release_tree, object) != 0) Py_DECREF(object); // queue full: now
}

/// Parses `source` and converts the tree with `convert`, under the lock.
template <class Convert>
Result<json::Value> parse_and_convert(std::string_view source, const StopToken& stop,
                                      Convert&& convert) {
  GilScope gil;
  // The call's other threads may have queued for the lock with their parses: once the caller
  // gave up, each would still hold the lock for a whole parse before noticing.
  if (stop.stop_requested()) return fail(stopped_error());
  PyRef tree = parse(source);
  if (!tree) return fail(fetch_error());
  if (stop.stop_requested()) {
    release_later(std::move(tree));
    return fail(stopped_error());
  }
  // The parser does not look at signals: a Ctrl-C during a long parse on the main thread is
  // raised here rather than after the conversion (the conversion looks at them too).
  if (PyErr_CheckSignals() < 0) return fail(fetch_error());
  auto converted = convert(tree.get(), stop);
  if (converted) return std::move(*converted);
  if (PyErr_Occurred()) return fail(fetch_error());
  release_later(std::move(tree)); // the conversion gave up on the stop
  return fail(stopped_error());
}

} // namespace

Result<json::Value> parse_source_tree(std::string_view source, const StopToken& stop) {
  return parse_and_convert(source, stop, [source](PyObject* tree, const StopToken& stop) {
    return convert_owned_tree(tree, stop, [source] { return parse(source); });
  });
}

Result<json::Value> parse_call_tree(std::string_view source, std::string_view name,
                                    const StopToken& stop) {
  return parse_and_convert(source, stop, [name](PyObject* tree, const StopToken& stop) {
    return convert_calls(tree, name, stop);
  });
}

SourceParser bridge_parser(StopToken stop) {
  return [stop = std::move(stop)](std::string_view source) {
    return parse_source_tree(source, stop);
  };
}

CallTreeParser bridge_call_tree_parser(StopToken stop) {
  return [stop = std::move(stop)](std::string_view source, std::string_view name) {
    return parse_call_tree(source, name, stop);
  };
}

} // namespace ostrel::py
