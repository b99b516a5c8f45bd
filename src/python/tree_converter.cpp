#include "python/tree_converter.h"

#include "json/reader.h"
#include "python/lock_handoff.h"
#include "python/node_types.h"
#include "python/py_text.h"
#include "python/tree_text_position.h"

#include <functional>
#include <limits>
#include <string>
#include <string_view>

namespace ostrel::py {
namespace {

constexpr char kHex[] = "0123456789abcdef";

/// Mirrors ast2json's get_value, in its order of type checks. A false return means a Python
/// error is set, or the tree is nested too deep (too_deep; no Python error then).
class Converter {
public:
  Converter(NodeTypes& types, const StopToken& stop) : types_(types), stop_(stop) {}

  bool too_deep() const { return too_deep_; }

  /// `depth`: the nesting level `v` has in the text when it is an array or object. `owned`:
  /// nothing but the conversion holds `v` (see convert_owned_tree).
  bool value(PyObject* v, int depth, json::Value& out, bool owned = false) {
    ++converted_;
    if (++read_ % kPauseEvery == 0 && !pause()) return false;
    if (v == Py_None) {
      out = nullptr;
      return true;
    }
    if (v == Py_True || v == Py_False) {
      out = v == Py_True;
      return true;
    }
    if (PyLong_Check(v)) return integer(v, out);
    if (PyFloat_Check(v)) {
      const double d = PyFloat_AsDouble(v);
      if (d == -1.0 && PyErr_Occurred()) return false;
      out = d;
      return true;
    }
    if (PyBytes_Check(v) || PyByteArray_Check(v)) return bytes(v, out);
    if (PyUnicode_Check(v)) return text(v, out);
    if (PyComplex_Check(v)) {
      PyRef shown = PyRef::steal(PyObject_Str(v));
      return shown && text(shown.get(), out);
    }
    if (PyList_Check(v)) return list(v, depth, out, owned);
    bool error = false;
    if (const NodeType* type = types_.node_type(v, error))
      return node(v, *type, depth, true, out, owned);
    if (error) return false;
    if (v == Py_Ellipsis) {
      out = "...";
      return true;
    }
    PyErr_Format(PyExc_Exception, "unknown case for '%S' of type '%S'", v,
                 reinterpret_cast<PyObject*>(Py_TYPE(v)));
    return false;
  }

  /// Walks `v` as value() would convert it, reading the objects without converting them, and
  /// appends to `kept` the outermost nodes that name calls of `name` (see CallTreeParser),
  /// each converted whole. Fails as value() fails on nesting too deep.
  bool scan_calls(PyObject* v, int depth, std::string_view name, json::Array& kept) {
    if (++read_ % kPauseEvery == 0 && !pause()) return false;
    if (v == Py_None || PyLong_Check(v) || PyFloat_Check(v) || PyUnicode_Check(v) ||
        PyBytes_Check(v) || PyComplex_Check(v) || v == Py_Ellipsis)
      return true;
    if (PyList_Check(v)) {
      if (deeper_than_allowed(depth)) return false;
      for (Py_ssize_t i = 0; i < PyList_Size(v); ++i) {
        const PyRef item = PyRef::borrow(PyList_GetItem(v, i));
        if (!item || !scan_calls(item.get(), depth + 1, name, kept)) return false;
      }
      return true;
    }
    bool error = false;
    const NodeType* type = types_.node_type(v, error);
    if (type == nullptr) return !error;
    return scan_node(v, *type, depth, name, kept);
  }

private:
  NodeTypes& types_;
  const StopToken& stop_;
  bool too_deep_ = false;
  size_t read_ = 0; // objects read, for the pauses

  /// See kPauseEvery. False when the conversion is to end: a signal handler raised (its
  /// exception set) or a stop was requested (no Python error set).
  bool pause() {
    if (PyErr_CheckSignals() < 0) return false; // does nothing off the main thread
    if (stop_.stop_requested()) return false;
    give_way();
    return !stop_.stop_requested();
  }

  bool scan_node(PyObject* v, const NodeType& shared_type, int depth, std::string_view name,
                 json::Array& kept) {
    if (deeper_than_allowed(depth)) return false;
    const PyRef dict = node_dict(v);
    if (!dict) return false;
    std::unique_ptr<NodeType> own_type;
    const NodeType* described = NodeTypes::describing(v, dict.get(), shared_type, own_type);
    if (described == nullptr) return false;
    const NodeType& type = *described;
    bool picked = false;
    if (type.name == "Call") {
      if (!names_call(v, dict.get(), type, name, picked)) return false;
    } else if (type.name == "Assign" || type.name == "AnnAssign") {
      PyRef assigned;
      if (!member_object(v, dict.get(), type, "value", assigned)) return false;
      if (assigned && !names_call(assigned.get(), name, picked)) return false;
    }
    if (picked) {
      json::Value converted;
      if (!node(v, type, depth, false, converted)) return false;
      kept.push_back(std::move(converted));
      return true;
    }
    for (const NodeMember& member : type.members) {
      if (member.source == MemberSource::alias) continue; // repeats a field walked anyway
      PyRef item;
      bool present = true;
      if (!read_member(v, dict.get(), type, member, item, present)) return false;
      if (present && !scan_calls(item.get(), depth + 1, name, kept)) return false;
    }
    return true;
  }

  /// The value of the member `key` of a node, null when the node has none.
  static bool member_object(PyObject* v, PyObject* dict, const NodeType& type,
                            std::string_view key, PyRef& out) {
    for (const NodeMember& member : type.members) {
      if (member.key != key) continue;
      bool present = true;
      if (!read_member(v, dict, type, member, out, present)) return false;
      if (!present) out = PyRef();
      return true;
    }
    return true;
  }

  /// Whether the text of the member `key` of a node is `name`.
  static bool text_member_is(PyObject* v, PyObject* dict, const NodeType& type,
                             std::string_view key, std::string_view name, bool& is) {
    PyRef text;
    if (!member_object(v, dict, type, key, text)) return false;
    is = false;
    if (!text || !PyUnicode_Check(text.get())) return true;
    std::string converted;
    if (!str_to_tree_text(text.get(), converted)) return false;
    is = converted == name;
    return true;
  }

  /// `picked`: the Call node `v` calls `name`, through a Name with that id or an Attribute
  /// with that attr.
  bool names_call(PyObject* v, PyObject* dict, const NodeType& type, std::string_view name,
                  bool& picked) {
    picked = false;
    PyRef func;
    if (!member_object(v, dict, type, "func", func)) return false;
    if (!func) return true;
    bool error = false;
    const NodeType* func_type = types_.node_type(func.get(), error);
    if (func_type == nullptr) return !error;
    const char* key = func_type->name == "Name"        ? "id"
                      : func_type->name == "Attribute" ? "attr"
                                                       : nullptr;
    if (key == nullptr) return true;
    const PyRef func_dict = node_dict(func.get());
    return func_dict && text_member_is(func.get(), func_dict.get(), *func_type, key, name, picked);
  }

  /// As above for any value: false `picked` when it is no Call node.
  bool names_call(PyObject* v, std::string_view name, bool& picked) {
    picked = false;
    bool error = false;
    const NodeType* type = types_.node_type(v, error);
    if (type == nullptr) return !error;
    if (type->name != "Call") return true;
    const PyRef dict = node_dict(v);
    return dict && names_call(v, dict.get(), *type, name, picked);
  }

  size_t converted_ = 0; // values converted from the tree's objects
  size_t copied_ = 0;    // values copied for aliases

  bool may_copy(size_t more) {
    copied_ += more;
    if (copied_ <= kDimsCopyAllowance + kDimsCopyRatio * converted_) return true;
    const std::string message = "the syntax tree's repeated tuple elements (Tuple.dims) exceed " +
                                std::to_string(copied_) + " values";
    PyErr_SetString(PyExc_MemoryError, message.c_str());
    return false;
  }

  /// Values in a converted subtree, counted as value() counts them (a node's "_type" is not
  /// converted). Its depth is bounded by the nesting limit.
  static size_t count_values(const json::Value& v) {
    size_t count = 1;
    if (v.is_array()) {
      for (const auto& item : *v.get_ptr<const json::Array*>()) count += count_values(item);
    } else if (v.is_object()) {
      for (const auto& [key, item] : *v.get_ptr<const json::Object*>())
        if (key != "_type") count += count_values(item);
    }
    return count;
  }

  /// Whether `v` is held only by its container and the one reference the conversion took.
  static bool held_here(PyObject* v) { return Py_REFCNT(v) == 2; }

  bool deeper_than_allowed(int depth) {
    if (depth <= json::kMaxNesting) return false;
    too_deep_ = true;
    return true;
  }

  static bool integer(PyObject* v, json::Value& out) {
    int overflow = 0;
    const long long i = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (i == -1 && PyErr_Occurred()) return false;
    if (overflow == 0) {
      // The reader kept every non-negative integer unsigned and the negative ones signed.
      if (i >= 0) out = static_cast<uint64_t>(i);
      else out = static_cast<int64_t>(i);
      return true;
    }
    if (overflow > 0) {
      const unsigned long long u = PyLong_AsUnsignedLongLong(v);
      if (u != static_cast<unsigned long long>(-1) || !PyErr_Occurred()) {
        out = static_cast<uint64_t>(u);
        return true;
      }
      PyErr_Clear();
    }
    // Beyond 64 bits: the double nearest the integer (rounded as a reader rounds its digits),
    // and infinity past the largest double.
    double d = PyLong_AsDouble(v);
    if (d == -1.0 && PyErr_Occurred()) {
      if (!PyErr_ExceptionMatches(PyExc_OverflowError)) return false;
      PyErr_Clear();
      d = overflow > 0 ? std::numeric_limits<double>::infinity()
                       : -std::numeric_limits<double>::infinity();
    }
    out = d;
    return true;
  }

  static bool text(PyObject* v, json::Value& out) {
    out = json::Value(json::Value::value_t::string);
    return str_to_tree_text(v, *out.get_ptr<json::Value::string_t*>());
  }

  /// UTF-8 bytes are their own text; any others are written as lower-case hex.
  static bool bytes(PyObject* v, json::Value& out) {
    const char* data = nullptr;
    Py_ssize_t size = 0;
    if (PyByteArray_Check(v)) {
      data = PyByteArray_AsString(v);
      size = PyByteArray_Size(v);
    } else {
      char* raw = nullptr;
      if (PyBytes_AsStringAndSize(v, &raw, &size) != 0) return false;
      data = raw;
    }
    if (data == nullptr || size < 0) return false;
    // Python's own decoder decides what is UTF-8 (no surrogates, no overlong forms).
    PyRef decoded = PyRef::steal(PyUnicode_DecodeUTF8(data, size, "strict"));
    std::string result;
    if (decoded) {
      result.assign(data, static_cast<size_t>(size));
    } else {
      PyErr_Clear();
      result.reserve(static_cast<size_t>(size) * 2);
      for (Py_ssize_t i = 0; i < size; ++i) {
        const auto byte = static_cast<unsigned char>(data[i]);
        result.push_back(kHex[byte >> 4]);
        result.push_back(kHex[byte & 0xF]);
      }
    }
    out = std::move(result);
    return true;
  }

  bool list(PyObject* v, int depth, json::Value& out, bool owned) {
    if (deeper_than_allowed(depth)) return false;
    out = json::Value(json::Value::value_t::array);
    auto& items = *out.get_ptr<json::Array*>();
    items.reserve(static_cast<size_t>(PyList_Size(v)));
    // The size is read again each time: reading an element may run Python code.
    for (Py_ssize_t i = 0; i < PyList_Size(v); ++i) {
      const PyRef item = PyRef::borrow(PyList_GetItem(v, i));
      if (!item) return false;
      json::Value converted;
      if (!value(item.get(), depth + 1, converted, owned && held_here(item.get())))
        return false;
      items.push_back(std::move(converted));
    }
    return true;
  }

  /// `shared`: `type` is the cached description of the node's class, which this node must match;
  /// otherwise it describes this node alone.
  bool node(PyObject* v, const NodeType& given, int depth, bool shared, json::Value& out,
            bool owned = false) {
    if (deeper_than_allowed(depth)) return false;
    const PyRef dict = node_dict(v);
    if (!dict) return false;
    const NodeType* described = &given;
    std::unique_ptr<NodeType> own_type;
    if (owned && shared) {
      // Its parts are dropped as they are read: the description must be right before the first
      // read, as a second reading would find nothing.
      described = NodeTypes::describing(v, dict.get(), given, own_type);
      if (described == nullptr) return false;
      shared = false;
    }
    const NodeType& type = *described;
    out = json::Value(json::Value::value_t::object);
    auto& members = *out.get_ptr<json::Object*>();
    members.emplace("_type", type.name);
    Py_ssize_t own_found = 0;
    bool has_alias = false;
    for (const NodeMember& member : type.members) {
      if (member.source == MemberSource::alias) {
        has_alias = true;
        continue; // filled in from the field it repeats, below
      }
      PyRef item;
      bool present = true;
      if (member.source == MemberSource::instance) {
        if (PyObject* own = PyDict_GetItemWithError(dict.get(), member.name.get())) {
          item = PyRef::borrow(own);
          ++own_found;
        } else if (PyErr_Occurred()) {
          return false;
        }
      }
      if (!item && !read_member(v, dict.get(), type, member, item, present)) return false;
      if (!present) continue;
      json::Value converted;
      if (!value(item.get(), depth + 1, converted, owned && held_here(item.get()))) return false;
      members.emplace_hint(members.end(), member.key, std::move(converted));
    }
    if (shared && !NodeTypes::matches(dict.get(), own_found)) {
      // This node holds attributes its class's first node did not: describe it on its own.
      const auto alone = NodeTypes::describe(v);
      return alone && node(v, *alone, depth, false, out);
    }
    if (has_alias && !aliases(v, dict.get(), type, depth, members)) return false;
    // Read whole: what only this node held goes now, not with the whole tree at the end.
    if (owned && held_here(dict.get())) PyDict_Clear(dict.get());
    return true;
  }

  /// The members that repeat another field's value (Tuple.dims, Constant.n and .s).
  bool aliases(PyObject* v, PyObject* dict, const NodeType& type, int depth,
               json::Object& members) {
    for (const NodeMember& member : type.members) {
      if (member.source != MemberSource::alias) continue;
      if (auto it = members.find(type.members[member.alias_of].key); it != members.end()) {
        if (!may_copy(count_values(it->second))) return false;
        json::Value copy = it->second;
        members.emplace(member.key, std::move(copy));
        continue;
      }
      PyRef item;
      bool present = true;
      if (!read_member(v, dict, type, member, item, present)) return false;
      json::Value converted;
      if (present && !value(item.get(), depth + 1, converted)) return false;
      if (present) members.emplace(member.key, std::move(converted));
    }
    return true;
  }
};

/// Sets the error of a tree nested too deep, as the text bridge's reader reported it.
void set_too_deep_error(PyObject* tree) {
  const auto column = deep_container_column(tree, json::kMaxNesting);
  if (!column) return;
  const std::string message =
      "JSON parse error: recursion limit exceeded at line 1 column " + std::to_string(*column);
  PyErr_SetString(PyExc_ValueError, message.c_str());
}

} // namespace

std::optional<json::Value> convert_tree(PyObject* tree, const StopToken& stop) {
  Converter converter(NodeTypes::shared(), stop);
  json::Value out;
  if (converter.value(tree, 1, out)) return out;
  if (converter.too_deep()) set_too_deep_error(tree);
  return std::nullopt;
}

std::optional<json::Value> convert_owned_tree(PyObject* tree, const StopToken& stop,
                                              const std::function<PyRef()>& parse_again) {
  Converter converter(NodeTypes::shared(), stop);
  json::Value out;
  if (converter.value(tree, 1, out, Py_REFCNT(tree) == 1)) return out;
  if (!converter.too_deep()) return std::nullopt;
  // Where the text would open the container too deep is read from a whole tree.
  const PyRef whole = parse_again();
  if (whole) set_too_deep_error(whole.get());
  return std::nullopt;
}

std::optional<json::Value> convert_calls(PyObject* tree, std::string_view name,
                                         const StopToken& stop) {
  Converter converter(NodeTypes::shared(), stop);
  json::Value body = json::Value::array();
  if (!converter.scan_calls(tree, 1, name, *body.get_ptr<json::Array*>())) {
    if (converter.too_deep()) set_too_deep_error(tree);
    return std::nullopt;
  }
  json::Value module = json::Value::object();
  module["_type"] = "Module";
  module["body"] = std::move(body);
  return module;
}

} // namespace ostrel::py
