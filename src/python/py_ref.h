#pragma once
// Owned references to Python objects. Every PyObject* in logic code lives in a PyRef.

#include <Python.h>

#include <string>
#include <string_view>
#include <utility>

namespace ostrel::py {

class PyRef {
public:
  PyRef() = default;
  /// Takes ownership of a new reference (may be null).
  static PyRef steal(PyObject* o) { return PyRef(o); }
  /// Adds a reference to a borrowed object.
  static PyRef borrow(PyObject* o) {
    Py_XINCREF(o);
    return PyRef(o);
  }
  PyRef(const PyRef& other) : obj_(other.obj_) { Py_XINCREF(obj_); }
  PyRef(PyRef&& other) noexcept : obj_(std::exchange(other.obj_, nullptr)) {}
  PyRef& operator=(PyRef other) noexcept {
    std::swap(obj_, other.obj_);
    return *this;
  }
  ~PyRef() { Py_XDECREF(obj_); }

  PyObject* get() const { return obj_; }
  /// Gives up ownership: the caller now owns the reference.
  PyObject* release() { return std::exchange(obj_, nullptr); }
  explicit operator bool() const { return obj_ != nullptr; }

private:
  explicit PyRef(PyObject* o) : obj_(o) {}
  PyObject* obj_ = nullptr;
};

/// A new str from UTF-8 text.
inline PyRef make_str(std::string_view s) {
  return PyRef::steal(PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

/// A new str naming a path as os.fsdecode does (bytes that do not decode become surrogates).
inline PyRef make_path_str(std::string_view s) {
  return PyRef::steal(
      PyUnicode_DecodeFSDefaultAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

/// UTF-8 copy of a str object; false (with a Python error set) when it cannot be encoded.
bool str_to_utf8(PyObject* s, std::string& out);

} // namespace ostrel::py
