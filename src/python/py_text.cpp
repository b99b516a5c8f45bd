#include "python/py_text.h"

#include "common/utf8.h"

#include <memory>

// Part of the stable ABI from 3.10; 3.9 exports the same function with the same signature.
#if defined(Py_LIMITED_API) && Py_LIMITED_API + 0 < 0x030A0000
extern "C" const char* PyUnicode_AsUTF8AndSize(PyObject* unicode, Py_ssize_t* size);
#endif

namespace ostrel::py {
namespace {

struct PyMemFree {
  void operator()(Py_UCS4* p) const { PyMem_Free(p); }
};

/// The slow road for text holding surrogates, code point by code point.
bool surrogate_text(PyObject* s, std::string& out) {
  const std::unique_ptr<Py_UCS4, PyMemFree> points(PyUnicode_AsUCS4Copy(s));
  if (!points) return false;
  const Py_ssize_t length = PyUnicode_GetLength(s);
  if (length < 0) return false;
  out.clear();
  for (Py_ssize_t i = 0; i < length; ++i) {
    const Py_UCS4 cp = points.get()[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && points.get()[i + 1] >= 0xDC00 &&
        points.get()[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((cp - 0xD800) << 10) + (points.get()[i + 1] - 0xDC00));
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, cp);
    }
  }
  return true;
}

} // namespace

bool str_to_tree_text(PyObject* s, std::string& out) {
  Py_ssize_t size = 0;
  // Kept inside the str object: no copy for ASCII text, one cached encoding otherwise.
  if (const char* data = PyUnicode_AsUTF8AndSize(s, &size)) {
    out.assign(data, static_cast<size_t>(size));
    return true;
  }
  if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) return false;
  PyErr_Clear();
  return surrogate_text(s, out);
}

} // namespace ostrel::py
