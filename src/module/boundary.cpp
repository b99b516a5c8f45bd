#include "module/boundary.h"

#include "json/writer.h"
#include "python/exception.h"

#include <string>

namespace ostrel::module {

PyObject* raise(const Error& e) {
  py::raise_error(e);
  return nullptr;
}

PyObject* json_text_result(const json::Value& v) {
  std::string out;
  out.reserve(128);
  if (auto written = json::write(v, out); !written)
    return raise(Error::value("Serialization error: " + written.error()));
  return text_result(out);
}

PyObject* text_result(std::string_view text) { return py::make_str(text).release(); }

PyObject* not_available(const char* function) {
  PyErr_Format(PyExc_RuntimeError, "%s is not available yet", function);
  return nullptr;
}

void report_progress(PyObject* callback, std::string_view message, int percent) {
  if (callback == nullptr) return;
  py::PyRef text = py::make_str(message);
  py::PyRef number = py::PyRef::steal(PyLong_FromLong(percent));
  if (text && number) {
    py::PyRef args = py::PyRef::steal(PyTuple_Pack(2, text.get(), number.get()));
    if (args) py::PyRef::steal(PyObject_Call(callback, args.get(), nullptr));
  }
  // The callback's failures never interrupt the operation. A Ctrl-C that arrived while the
  // callback ran is not a failure of the callback: raise the interrupt again so that the next
  // signal check of the operation ends it.
  if (PyErr_Occurred() != nullptr && PyErr_ExceptionMatches(PyExc_KeyboardInterrupt)) {
    PyErr_Clear();
    PyErr_SetInterrupt();
    return;
  }
  PyErr_Clear();
}

} // namespace ostrel::module
