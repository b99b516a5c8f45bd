/*
 * Fetches the current Python exception into an owned, normalised PyException, renders it as
 * "QualName: str(value)", and wraps it in an Error of kind python that keeps the exception.
 * raise_error reverses this, restoring the carried exception when there is one and mapping other
 * kinds to built-in exception types. A PyException's references are dropped under the interpreter
 * lock, or abandoned once the interpreter is finalised.
 */
#include "python/exception.h"

namespace ostrel::py {

// Encodes through a temporary bytes object; on false a Python error stays set, which the callers
// clear.
bool str_to_utf8(PyObject* s, std::string& out) {
  PyRef bytes = PyRef::steal(PyUnicode_AsUTF8String(s));
  if (!bytes) return false;
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) != 0) return false;
  out.assign(data, static_cast<size_t>(size));
  return true;
}

PyException::PyException(PyRef type, PyRef value, PyRef traceback)
    : type_(std::move(type)), value_(std::move(value)), traceback_(std::move(traceback)) {}

PyException::~PyException() {
  if (!Py_IsInitialized()) {
    // The interpreter is gone; its objects went with it.
    type_.release();
    value_.release();
    traceback_.release();
    return;
  }
  // PyGILState_Ensure lets the last copy be dropped on any thread, with or without the lock held.
  const PyGILState_STATE state = PyGILState_Ensure();
  type_ = PyRef();
  value_ = PyRef();
  traceback_ = PyRef();
  PyGILState_Release(state);
}

void PyException::restore() const {
  // Copies add references, so the exception stays owned here and can be restored more than once;
  // PyErr_Restore steals the released ones.
  PyRef t = type_, v = value_, tb = traceback_;
  PyErr_Restore(t.release(), v.release(), tb.release());
}

std::shared_ptr<PyException> fetch_exception() {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  if (type == nullptr) return nullptr;
  // Normalising makes value an exception instance, so value() and is_syntax_error can rely on it;
  // the traceback is then attached to that instance.
  PyErr_NormalizeException(&type, &value, &tb);
  if (tb != nullptr && value != nullptr) PyException_SetTraceback(value, tb);
  return std::make_shared<PyException>(PyRef::steal(type), PyRef::steal(value), PyRef::steal(tb));
}

std::string render_exception(const PyException& exc) {
  std::string out;
  PyObject* value = exc.value();
  // Uses the value's own type, not the fetched type; with no value the name falls back to
  // "Exception".
  PyObject* type = value ? reinterpret_cast<PyObject*>(Py_TYPE(value)) : nullptr;
  PyRef qualname = type ? PyRef::steal(PyObject_GetAttrString(type, "__qualname__")) : PyRef();
  if (!qualname || !PyUnicode_Check(qualname.get()) || !str_to_utf8(qualname.get(), out)) {
    PyErr_Clear();
    out = "Exception";
  }
  out += ": ";
  PyRef text = value ? PyRef::steal(PyObject_Str(value)) : PyRef();
  std::string message;
  if (text && str_to_utf8(text.get(), message)) {
    out += message;
  } else {
    PyErr_Clear();
    out += "<exception str() failed>";
  }
  return out;
}

Error fetch_error() {
  auto exc = fetch_exception();
  // With no exception set the result is a runtime Error, not a python one.
  if (!exc) return Error::runtime("unknown error");
  Error e{render_exception(*exc), ErrorKind::python, exc};
  return e;
}

bool is_syntax_error(const Error& e) {
  const auto* exc = dynamic_cast<const PyException*>(e.exception.get());
  return e.kind == ErrorKind::python && exc != nullptr && exc->value() != nullptr &&
         PyErr_GivenExceptionMatches(exc->value(), PyExc_SyntaxError);
}

void raise_error(const Error& e) {
  switch (e.kind) {
  case ErrorKind::python:
    if (auto* exc = dynamic_cast<PyException*>(e.exception.get())) {
      exc->restore();
      return;
    }
    // A python Error without a PyException is raised as RuntimeError with its message.
    PyErr_SetString(PyExc_RuntimeError, e.message.c_str());
    return;
  case ErrorKind::value: PyErr_SetString(PyExc_ValueError, e.message.c_str()); return;
  case ErrorKind::os: PyErr_SetString(PyExc_OSError, e.message.c_str()); return;
  case ErrorKind::overflow: PyErr_SetString(PyExc_OverflowError, e.message.c_str()); return;
  case ErrorKind::type: PyErr_SetString(PyExc_TypeError, e.message.c_str()); return;
  case ErrorKind::runtime: PyErr_SetString(PyExc_RuntimeError, e.message.c_str()); return;
  }
}

} // namespace ostrel::py
