#include "python/tree_text_position.h"

#include "common/utf8.h"
#include "python/node_types.h"
#include "python/py_text.h"

#include <cmath>
#include <string>
#include <memory>
#include <string>
#include <string_view>

namespace ostrel::py {
namespace {

/// Length of a JSON string of UTF-8 text with json.dumps's ASCII escapes, quotes included.
size_t quoted_length(std::string_view text) {
  size_t length = 2;
  for (size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    i += decode_utf8_at(text, i, cp);
    if (cp == '"' || cp == '\\' || cp == '\b' || cp == '\f' || cp == '\n' || cp == '\r' ||
        cp == '\t')
      length += 2;
    else if (cp >= 0x10000)
      length += 12; // a surrogate pair of \uXXXX escapes
    else if (cp < 0x20 || cp >= 0x7F)
      length += 6;
    else
      length += 1;
  }
  return length;
}

size_t digit_count(unsigned long long v) {
  size_t digits = 1;
  while (v >= 10) {
    v /= 10;
    ++digits;
  }
  return digits;
}

/// Digits of an integer whose str() may be refused (the interpreter's digit limit): from its
/// bit length, with one comparison to settle the last digit. Zero with a Python error set.
size_t big_digit_count(PyObject* magnitude) {
  PyRef bits_object = PyRef::steal(PyObject_CallMethod(magnitude, "bit_length", nullptr));
  if (!bits_object) return 0;
  const long long bits = PyLong_AsLongLong(bits_object.get());
  if (bits < 0) return 0;
  // |v| lies in [2^(bits-1), 2^bits): it has the digits of 2^(bits-1) or one more.
  const auto digits = static_cast<long long>(std::floor((bits - 1) * std::log10(2.0))) + 1;
  PyRef ten = PyRef::steal(PyLong_FromLong(10));
  PyRef power = PyRef::steal(PyLong_FromLongLong(digits));
  if (!ten || !power) return 0;
  PyRef bound = PyRef::steal(PyNumber_Power(ten.get(), power.get(), Py_None));
  if (!bound) return 0;
  const int above = PyObject_RichCompareBool(magnitude, bound.get(), Py_GE);
  if (above < 0) return 0;
  return static_cast<size_t>(digits) + (above ? 1 : 0);
}

class TextMeasure {
public:
  TextMeasure(NodeTypes& types, int limit) : types_(types), limit_(limit) {}

  size_t at() const { return at_; }
  bool found() const { return found_; }

  /// Adds the length of `v`'s text, or stops where a container too deep opens (found()).
  /// False with a Python error set.
  bool walk(PyObject* v, int depth) {
    if (v == Py_None || v == Py_True) return add(4);
    if (v == Py_False) return add(5);
    if (PyLong_Check(v)) return integer(v);
    if (PyFloat_Check(v)) return real(v);
    if (PyBytes_Check(v) || PyByteArray_Check(v) || PyUnicode_Check(v) || PyComplex_Check(v))
      return text(v);
    if (PyList_Check(v)) return list(v, depth);
    bool error = false;
    if (const NodeType* type = types_.node_type(v, error)) return node(v, *type, depth);
    if (error) return false;
    if (v == Py_Ellipsis) return add(5);
    PyErr_Format(PyExc_Exception, "unknown case for '%S' of type '%S'", v,
                 reinterpret_cast<PyObject*>(Py_TYPE(v)));
    return false;
  }

private:
  NodeTypes& types_;
  int limit_;
  size_t at_ = 0;
  bool found_ = false;

  bool add(size_t n) {
    at_ += n;
    return true;
  }

  bool opens_too_deep(int depth) {
    found_ = depth > limit_;
    return found_;
  }

  bool integer(PyObject* v) {
    int overflow = 0;
    const long long i = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (i == -1 && PyErr_Occurred()) return false;
    if (overflow == 0) {
      const unsigned long long magnitude =
          i < 0 ? 0ULL - static_cast<unsigned long long>(i) : static_cast<unsigned long long>(i);
      return add(digit_count(magnitude) + (i < 0 ? 1 : 0));
    }
    PyRef magnitude = PyRef::steal(PyNumber_Absolute(v));
    if (!magnitude) return false;
    const size_t digits = big_digit_count(magnitude.get());
    if (digits == 0) return false;
    return add(digits + (overflow < 0 ? 1 : 0));
  }

  bool real(PyObject* v) {
    const double d = PyFloat_AsDouble(v);
    if (d == -1.0 && PyErr_Occurred()) return false;
    if (std::isnan(d)) return add(3);                 // NaN
    if (std::isinf(d)) return add(d > 0 ? 8 : 9);     // Infinity, -Infinity
    PyRef shown = PyRef::steal(PyObject_Repr(v));
    if (!shown) return false;
    const Py_ssize_t length = PyUnicode_GetLength(shown.get());
    return length >= 0 && add(static_cast<size_t>(length));
  }

  /// Strings, bytes and complex numbers: the length of the string the converter makes of them.
  bool text(PyObject* v) {
    std::string content;
    if (PyUnicode_Check(v)) {
      if (!str_to_tree_text(v, content)) return false;
    } else if (PyComplex_Check(v)) {
      PyRef shown = PyRef::steal(PyObject_Str(v));
      if (!shown || !str_to_tree_text(shown.get(), content)) return false;
    } else {
      PyRef bytes = PyRef::steal(PyBytes_FromObject(v));
      char* data = nullptr;
      Py_ssize_t size = 0;
      if (!bytes || PyBytes_AsStringAndSize(bytes.get(), &data, &size) != 0) return false;
      PyRef decoded = PyRef::steal(PyUnicode_DecodeUTF8(data, size, "strict"));
      if (decoded) return add(quoted_length(std::string_view(data, static_cast<size_t>(size))));
      PyErr_Clear();
      return add(2 + 2 * static_cast<size_t>(size)); // lower-case hex
    }
    return add(quoted_length(content));
  }

  bool list(PyObject* v, int depth) {
    if (opens_too_deep(depth)) return true;
    add(1);
    for (Py_ssize_t i = 0; i < PyList_Size(v); ++i) {
      if (i > 0) add(2);
      const PyRef item = PyRef::borrow(PyList_GetItem(v, i));
      if (!item || !walk(item.get(), depth + 1)) return false;
      if (found_) return true;
    }
    return add(1);
  }

  bool node(PyObject* v, const NodeType& shared_type, int depth) {
    if (opens_too_deep(depth)) return true;
    const PyRef dict = node_dict(v);
    if (!dict) return false;
    // As the converter does: a node unlike its class's first one is described on its own.
    std::unique_ptr<NodeType> own_type;
    const NodeType* described = NodeTypes::describing(v, dict.get(), shared_type, own_type);
    if (described == nullptr) return false;
    const NodeType& type = *described;
    add(1 + quoted_length("_type") + 2 + quoted_length(type.name));
    for (const NodeMember& member : type.members) {
      PyRef item;
      bool present = true;
      if (!read_member(v, dict.get(), type, member, item, present)) return false;
      if (!present) continue;
      add(2 + quoted_length(member.key) + 2);
      if (!walk(item.get(), depth + 1)) return false;
      if (found_) return true;
    }
    return add(1);
  }
};

} // namespace

std::optional<size_t> deep_container_column(PyObject* tree, int limit) {
  TextMeasure measure(NodeTypes::shared(), limit);
  if (!measure.walk(tree, 1)) return std::nullopt;
  if (!measure.found()) {
    PyErr_SetString(PyExc_RuntimeError, "the tree nests no deeper than the limit");
    return std::nullopt;
  }
  return measure.at() + 1;
}

} // namespace ostrel::py
