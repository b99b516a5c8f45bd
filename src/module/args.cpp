/*
 * Turns the raw tuple and dict of a CPython call into one borrowed slot per named parameter, then
 * converts single slots into C++ values. match_arguments must run first: it fills the slots the
 * converters read, leaving null where an optional parameter was omitted, which to_optional_text
 * and to_callback accept. Every function reports failure by returning false or null with a Python
 * exception set. Most conversion failures are reworded into a TypeError naming the argument, so
 * the caller sees which parameter was wrong.
 */
#include "module/args.h"

#include "python/exception.h"

namespace ostrel::module {
namespace {

// Name of the object's type for messages; when __name__ cannot be read or converted the error is
// cleared and "object" is used, so building a message never leaves a second exception pending.
std::string type_name(PyObject* obj) {
  py::PyRef type = py::PyRef::borrow(reinterpret_cast<PyObject*>(Py_TYPE(obj)));
  py::PyRef name = py::PyRef::steal(PyObject_GetAttrString(type.get(), "__name__"));
  std::string out;
  if (!name || !py::str_to_utf8(name.get(), out)) {
    PyErr_Clear();
    return "object";
  }
  return out;
}

/// Replaces the current error by TypeError "argument 'name': " + its message.
void rewrap_as_argument_error(const char* name) {
  auto exc = py::fetch_exception();
  std::string reason = exc ? py::render_exception(*exc) : std::string("conversion failed");
  // Everything up to and including the first ": " is dropped, so a rendered "ValueError: bad"
  // becomes "bad"; a reason without ": " is kept whole.
  if (const auto colon = reason.find(": "); colon != std::string::npos) reason.erase(0, colon + 2);
  const std::string message = std::string("argument '") + name + "': " + reason;
  PyErr_SetString(PyExc_TypeError, message.c_str());
}

} // namespace

bool match_arguments(const Signature& sig, PyObject* args, PyObject* kwargs,
                     std::span<PyObject*> out) {
  const size_t total = sig.names.size();
  const auto given = static_cast<size_t>(args ? PyTuple_Size(args) : 0);
  const Py_ssize_t nkw = kwargs ? PyDict_Size(kwargs) : 0;
  // Only too many positionals is caught here; too few is found later by the required-slot check,
  // since keywords may still fill the gap.
  if (given > total) {
    PyErr_Format(PyExc_TypeError, "%s() takes at most %zu argument%s (%zu given)", sig.function,
                 total, total == 1 ? "" : "s", given);
    return false;
  }
  // Every slot is cleared first so that an omitted parameter reads as null; `out` must hold at
  // least as many entries as there are names.
  for (size_t i = 0; i < total; ++i) out[i] = nullptr;
  // PyTuple_GetItem gives borrowed references, valid as long as `args` lives.
  for (size_t i = 0; i < given; ++i) out[i] = PyTuple_GetItem(args, static_cast<Py_ssize_t>(i));

  if (nkw > 0) {
    PyObject *key = nullptr, *value = nullptr;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwargs, &pos, &key, &value)) {
      std::string name;
      if (!PyUnicode_Check(key) || !py::str_to_utf8(key, name)) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "keywords must be strings");
        return false;
      }
      // `total` stands for "not found"; the scan runs over all names, so if a name were listed
      // twice the last match would win.
      size_t index = total;
      for (size_t i = 0; i < total; ++i) {
        if (name == sig.names[i]) index = i;
      }
      if (index == total) {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%s'",
                     sig.function, name.c_str());
        return false;
      }
      // A keyword naming a slot already filled by position is rejected: for names {a, b}, f(1, 2,
      // a=3) has given 2 and index 0, so it fails.
      if (index < given) {
        PyErr_Format(PyExc_TypeError,
                     "argument for %s() given by name ('%s') and position (%zu)", sig.function,
                     name.c_str(), index + 1);
        return false;
      }
      out[index] = value;
    }
  }
  // Only the first `required` names are checked, so required parameters must come first in
  // `names`.
  for (size_t i = 0; i < sig.required; ++i) {
    if (out[i] == nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)",
                   sig.function, sig.names[i], i + 1);
      return false;
    }
  }
  return true;
}

bool to_text(const char* name, PyObject* obj, std::string& out) {
  if (!PyUnicode_Check(obj)) {
    const std::string message =
        std::string("argument '") + name + "': expected str, got " + type_name(obj);
    PyErr_SetString(PyExc_TypeError, message.c_str());
    return false;
  }
  if (!py::str_to_utf8(obj, out)) {
    rewrap_as_argument_error(name);
    return false;
  }
  return true;
}

bool to_path(const char* name, PyObject* obj, std::string& out) {
  // A non-str goes to to_text only so that its "expected str, got ..." TypeError is raised.
  if (!PyUnicode_Check(obj)) return to_text(name, obj, out); // its TypeError
  const py::PyRef bytes = py::PyRef::steal(PyUnicode_EncodeFSDefault(obj));
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (!bytes || PyBytes_AsStringAndSize(bytes.get(), &data, &size) != 0) {
    rewrap_as_argument_error(name);
    return false;
  }
  // The size is taken from the bytes object, so any embedded NUL byte is kept.
  out.assign(data, static_cast<size_t>(size));
  return true;
}

bool to_optional_text(const char* name, PyObject* obj, std::optional<std::string>& out) {
  if (obj == nullptr || obj == Py_None) {
    out.reset();
    return true;
  }
  std::string text;
  if (!to_text(name, obj, text)) return false;
  out = std::move(text);
  return true;
}

bool to_job_id(const char* name, PyObject* obj, int64_t& out) {
  // PyNumber_Index accepts int and objects with __index__ and rejects floats; its TypeError is
  // then reworded with the argument's name.
  py::PyRef index = py::PyRef::steal(PyNumber_Index(obj));
  if (!index) {
    rewrap_as_argument_error(name);
    return false;
  }
  // -1 is also a valid result, so only PyErr_Occurred separates it from an overflow.
  const long long value = PyLong_AsLongLong(index.get());
  // Out of range: the interpreter's own OverflowError stays as it is.
  if (value == -1 && PyErr_Occurred()) return false;
  out = value;
  return true;
}

py::PyRef to_callback(PyObject* obj) {
  // The object is not checked for being callable; an empty reference stands for "no callback".
  if (obj == nullptr || obj == Py_None) return {};
  return py::PyRef::borrow(obj);
}

} // namespace ostrel::module
