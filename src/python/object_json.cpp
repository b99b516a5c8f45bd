/*
 * Converts Python objects into JSON values with one recursive walk, and builds the route loader's
 * JSON and the interpreter version text on top of it. A Converter carries the containers on the
 * current path, so a container met again inside itself, or one past the depth limit, is written as
 * its str() text instead. Scalars, classes, patterns and callables become leaf values at once.
 * Dicts and sequences snapshot their items before converting each one, and sets are sorted after
 * conversion. Most helper failures are cleared and replaced by fallback text; only failing
 * snapshots and bytes conversions reach the caller as errors.
 */
#include "python/object_json.h"

#include "json/writer.h"
#include "python/exception.h"
#include "python/fastapi_routes.h"

#include <algorithm>
#include <vector>

namespace ostrel::py {
namespace {

// The top-level object is depth 0, so a container reached at depth 32 or deeper is written as
// str() rather than walked.
constexpr int kMaxDepth = 32;

/// UTF-8 of a str; characters that cannot be encoded (lone surrogates) are replaced.
std::string utf8_of(PyObject* s) {
  // A str that still cannot be encoded gives "" with the Python error cleared.
  PyRef bytes = PyRef::steal(PyUnicode_AsEncodedString(s, "utf-8", "replace"));
  if (!bytes) {
    PyErr_Clear();
    return {};
  }
  char* data = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) != 0) {
    PyErr_Clear();
    return {};
  }
  return std::string(data, static_cast<size_t>(size));
}

/// A text attribute, or none (the failure cleared).
std::optional<std::string> text_attr(PyObject* object, const char* name) {
  PyRef value = PyRef::steal(PyObject_GetAttrString(object, name));
  if (!value || !PyUnicode_Check(value.get())) {
    PyErr_Clear();
    return std::nullopt;
  }
  return utf8_of(value.get());
}

/// "module.QualName" of a class or a function; none when it has no text __qualname__.
std::optional<std::string> qualified_name(PyObject* object) {
  auto qualname = text_attr(object, "__qualname__");
  if (!qualname) return std::nullopt;
  auto module = text_attr(object, "__module__");
  // Examples: __module__ "builtins" with __qualname__ "dict" gives "dict"; "app.main" with
  // "Router.route" gives "app.main.Router.route".
  if (!module || module->empty() || *module == "builtins") return qualname;
  return *module + "." + *qualname;
}

std::string type_name(PyObject* object) {
  return qualified_name(reinterpret_cast<PyObject*>(Py_TYPE(object))).value_or("object");
}

std::string str_text(PyObject* object) {
  PyRef text = PyRef::steal(PyObject_Str(object));
  if (!text || !PyUnicode_Check(text.get())) {
    PyErr_Clear();
    return "<unprintable " + type_name(object) + ">";
  }
  return utf8_of(text.get());
}

bool is_pattern(PyObject* object) {
  // Matched by the type's qualified name, so the test needs no import of the re module.
  return type_name(object) == "re.Pattern";
}

/// JSON text of a scalar key, as json.dumps writes a key that is not a str.
std::optional<std::string> scalar_key_text(PyObject* key) {
  // Identity checks suffice because None, True and False are singletons. An int key 404 gives
  // "404", a float 1.5 gives "1.5", both through str().
  if (key == Py_None) return "null";
  if (key == Py_True) return "true";
  if (key == Py_False) return "false";
  if (PyLong_Check(key) || PyFloat_Check(key)) return str_text(key);
  return std::nullopt;
}

class Converter {
public:
  Result<json::Value> convert(PyObject* object, int depth) {
    if (object == Py_None) return json::Value(nullptr);
    // Tested before int because bool is a subclass of int; otherwise True would become 1.
    if (PyBool_Check(object)) return json::Value(object == Py_True);
    if (PyLong_Check(object)) return integer(object);
    if (PyFloat_Check(object)) return json::Value(PyFloat_AsDouble(object));
    if (PyUnicode_Check(object)) return json::Value(utf8_of(object));
    if (PyBytes_Check(object) || PyByteArray_Check(object)) return bytes_text(object);
    // A class without a text __qualname__ falls back to its str().
    if (PyType_Check(object)) return json::Value(qualified_name(object).value_or(str_text(object)));

    const bool container = PyDict_Check(object) || PyList_Check(object) ||
                           PyTuple_Check(object) || PyAnySet_Check(object);
    if (container) {
      // active_ holds only the ancestors of this object, so the same list appearing twice as
      // siblings is converted both times; only a true cycle is cut.
      if (depth >= kMaxDepth || std::find(active_.begin(), active_.end(), object) != active_.end())
        return json::Value(str_text(object));
      active_.push_back(object);
      auto out = PyDict_Check(object) ? dict(object, depth) : sequence(object, depth);
      // Popped whatever the result, failure included, so active_ stays balanced for the caller.
      active_.pop_back();
      return out;
    }
    if (is_pattern(object)) {
      if (auto pattern = text_attr(object, "pattern")) return json::Value(*pattern);
    }
    // A pattern without a text "pattern" attribute falls through to the callable and str() cases.
    if (PyCallable_Check(object)) {
      if (auto name = qualified_name(object)) return json::Value(*name);
    }
    return json::Value(str_text(object));
  }

private:
  static Result<json::Value> integer(PyObject* object) {
    int overflow = 0;
    const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
    // A result of -1 with an error set is a failure other than overflow.
    if (overflow == 0 && !(value == -1 && PyErr_Occurred())) return json::Value(int64_t{value});
    PyErr_Clear();
    // 2**63 overflows upward, fits unsigned and becomes uint64 9223372036854775808; -2**63-1
    // overflows downward and becomes its decimal text.
    if (overflow > 0) {
      const unsigned long long u = PyLong_AsUnsignedLongLong(object);
      if (!PyErr_Occurred()) return json::Value(uint64_t{u});
      PyErr_Clear();
    }
    return json::Value(str_text(object));
  }

  static Result<json::Value> bytes_text(PyObject* object) {
    PyRef bytes = PyRef::steal(PyBytes_FromObject(object));
    if (!bytes) return fail(fetch_error());
    char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyBytes_AsStringAndSize(bytes.get(), &data, &size) != 0) return fail(fetch_error());
    // Bytes that are not valid UTF-8 are replaced by U+FFFD, so this fails only on interpreter
    // errors.
    PyRef text = PyRef::steal(PyUnicode_DecodeUTF8(data, size, "replace"));
    if (!text) return fail(fetch_error());
    return json::Value(utf8_of(text.get()));
  }

  std::string key_text(PyObject* key) {
    if (PyUnicode_Check(key)) return utf8_of(key);
    if (auto scalar = scalar_key_text(key)) return *scalar;
    // Order of preference: str, scalar JSON text, qualified name of a class or callable, then
    // str().
    if (PyType_Check(key) || PyCallable_Check(key)) {
      if (auto name = qualified_name(key)) return *name;
    }
    return str_text(key);
  }

  Result<json::Value> dict(PyObject* object, int depth) {
    // A snapshot of the items: converting values runs Python code (str()), which must not
    // see the walk change under it.
    PyRef items = PyRef::steal(PyDict_Items(object));
    if (!items) return fail(fetch_error());
    json::Value out = json::Value::object();
    const Py_ssize_t count = PyList_Size(items.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
      PyObject* pair = PyList_GetItem(items.get(), i);
      PyObject* key = PyTuple_GetItem(pair, 0);
      PyObject* value = PyTuple_GetItem(pair, 1);
      if (key == nullptr || value == nullptr) return fail(fetch_error());
      auto converted = convert(value, depth + 1);
      if (!converted) return converted;
      // Keys 1 and "1" both give "1"; the item converted later replaces the earlier value.
      out[key_text(key)] = std::move(*converted);
    }
    return out;
  }

  Result<json::Value> sequence(PyObject* object, int depth) {
    PyRef items = PyRef::steal(PySequence_List(object));
    if (!items) return fail(fetch_error());
    json::Value out = json::Value::array();
    const Py_ssize_t count = PyList_Size(items.get());
    for (Py_ssize_t i = 0; i < count; ++i) {
      auto converted = convert(PyList_GetItem(items.get(), i), depth + 1);
      if (!converted) return converted;
      out.push_back(std::move(*converted));
    }
    // Sorted after conversion, so the order compares JSON values, not Python objects.
    if (PyAnySet_Check(object)) sort_elements(out);
    return out;
  }

  /// Sets have no order of their own: texts in byte order, other values by their JSON text
  /// after all texts.
  static void sort_elements(json::Value& array) {
    auto& items = *array.get_ptr<json::Array*>();
    const auto text_of = [](const json::Value& v) { return json::to_text(v).value_or(""); };
    std::stable_sort(items.begin(), items.end(), [&](const json::Value& a, const json::Value& b) {
      // Texts come before all other values: a set of "POST", 2 and "GET" gives ["GET", "POST", 2].
      if (a.is_string() != b.is_string()) return a.is_string();
      if (a.is_string()) return a.get_ref<const std::string&>() < b.get_ref<const std::string&>();
      // A value with no JSON text compares as "", and stable_sort keeps ties in snapshot order.
      return text_of(a) < text_of(b);
    });
  }

  // Pointers are compared by identity only; each entry is pushed and popped around its own walk.
  std::vector<PyObject*> active_; // containers being converted, to cut cycles
};

} // namespace

Result<json::Value> object_to_json(PyObject* object) { return Converter().convert(object, 0); }

Result<std::optional<json::Value>> load_routes_json(std::string_view app_path) {
  auto document = load_routes(app_path);
  // A Python exception raised by the loader is passed on unchanged.
  if (!document) return fail(document.error());
  auto converted = object_to_json(document->get());
  if (!converted) return fail(converted.error());
  const json::Value* success = json::member(*converted, "success");
  // A missing, non-bool or False "success" gives an empty optional, not an error.
  if (success == nullptr || !success->is_boolean() || !success->get<bool>()) return std::nullopt;
  return std::optional<json::Value>(std::move(*converted));
}

Result<std::string> interpreter_version() {
  PyRef sys = PyRef::steal(PyImport_ImportModule("sys"));
  if (!sys) return fail(fetch_error());
  PyRef info = PyRef::steal(PyObject_GetAttrString(sys.get(), "version_info"));
  if (!info) return fail(fetch_error());
  std::string out;
  for (const char* part : {"major", "minor"}) {
    PyRef number = PyRef::steal(PyObject_GetAttrString(info.get(), part));
    if (!number) return fail(fetch_error());
    const long value = PyLong_AsLong(number.get());
    if (value == -1 && PyErr_Occurred()) return fail(fetch_error());
    // major 3 and minor 12 give "3.12".
    if (!out.empty()) out.push_back('.');
    out.append(std::to_string(value));
  }
  return out;
}

} // namespace ostrel::py
