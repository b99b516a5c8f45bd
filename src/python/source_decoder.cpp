#include "python/source_decoder.h"

#include "python/exception.h"
#include "python/gil_scope.h"
#include "python/py_ref.h"
#include "python/py_text.h"

namespace ostrel::py {
namespace {

/// The first two lines: the only place a declaration counts.
std::string_view first_two_lines(std::string_view bytes) {
  size_t end = bytes.find('\n');
  if (end != std::string_view::npos) end = bytes.find('\n', end + 1);
  return end == std::string_view::npos ? bytes : bytes.substr(0, end + 1);
}

PyRef bytes_object(std::string_view bytes) {
  return PyRef::steal(
      PyBytes_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size())));
}

/// The failures that mean "Python would not read this file": the reading then fails as for
/// any other file that is not UTF-8. Clears them; anything else stays set.
bool clear_if_unreadable() {
  if (!PyErr_ExceptionMatches(PyExc_SyntaxError) && !PyErr_ExceptionMatches(PyExc_LookupError) &&
      !PyErr_ExceptionMatches(PyExc_UnicodeError))
    return false;
  PyErr_Clear();
  return true;
}

/// tokenize.detect_encoding over the first two lines: the codec's name, null with an error set.
PyRef declared_encoding(std::string_view bytes) {
  PyRef tokenize = PyRef::steal(PyImport_ImportModule("tokenize"));
  PyRef io = tokenize ? PyRef::steal(PyImport_ImportModule("io")) : PyRef();
  if (!io) return {};
  PyRef head = bytes_object(first_two_lines(bytes));
  if (!head) return {};
  PyRef stream = PyRef::steal(PyObject_CallMethod(io.get(), "BytesIO", "O", head.get()));
  if (!stream) return {};
  PyRef readline = PyRef::steal(PyObject_GetAttrString(stream.get(), "readline"));
  if (!readline) return {};
  PyRef found =
      PyRef::steal(PyObject_CallMethod(tokenize.get(), "detect_encoding", "O", readline.get()));
  if (!found) return {};
  PyRef encoding = PyRef::steal(PySequence_GetItem(found.get(), 0));
  if (encoding && !PyUnicode_Check(encoding.get())) {
    PyErr_SetString(PyExc_TypeError, "detect_encoding gave no codec name");
    return {};
  }
  return encoding;
}

} // namespace

Result<std::optional<std::string>> decode_declared_source(std::string_view bytes) {
  GilScope gil;
  PyRef encoding = declared_encoding(bytes);
  if (!encoding) {
    if (clear_if_unreadable()) return std::nullopt;
    return fail(fetch_error());
  }
  PyRef data = bytes_object(bytes);
  if (!data) return fail(fetch_error());
  PyRef text = PyRef::steal(PyObject_CallMethod(data.get(), "decode", "O", encoding.get()));
  if (!text) {
    if (clear_if_unreadable()) return std::nullopt;
    return fail(fetch_error());
  }
  if (!PyUnicode_Check(text.get())) return std::nullopt;
  std::string out;
  if (!str_to_tree_text(text.get(), out)) return fail(fetch_error());
  return out;
}

} // namespace ostrel::py
