#include "python/node_types.h"

#include "python/py_text.h"

#include <array>
#include <string_view>

namespace ostrel::py {
namespace {

/// An interned name kept for the life of the process (never released: it may outlive the
/// interpreter's own finalisation).
PyObject* name_of(const char* text) { return PyUnicode_InternFromString(text); }

PyObject* dunder_dict() {
  static PyObject* const name = name_of("__dict__");
  return name;
}

/// A deprecated alias as the ast module defines it: a property of the class whose getter, one
/// of `getters`, returns the field `target`.
struct KnownAlias {
  std::string_view type, member, target;
  std::array<std::string_view, 2> getters;
};

constexpr std::array<KnownAlias, 3> kAliases = {{
    {"Constant", "n", "value", {"_getter", "_n_getter"}},
    {"Constant", "s", "value", {"_getter", "_s_getter"}},
    {"Tuple", "dims", "elts", {"_dims_getter", ""}},
}};

/// The text of a str attribute, or false (a missing attribute or another kind is not an error).
bool text_attribute(PyObject* object, const char* name, std::string& out) {
  PyRef value = PyRef::steal(PyObject_GetAttrString(object, name));
  if (!value || !PyUnicode_Check(value.get()) || !str_to_tree_text(value.get(), out)) {
    PyErr_Clear();
    return false;
  }
  return true;
}

/// The alias `descriptor` stands for, when it is one of the ast module's own.
const KnownAlias* known_alias(const NodeType& type, std::string_view member, PyObject* descriptor) {
  for (const auto& alias : kAliases) {
    if (alias.type != type.name || alias.member != member) continue;
    const int is_property =
        PyObject_IsInstance(descriptor, reinterpret_cast<PyObject*>(&PyProperty_Type));
    if (is_property != 1) {
      PyErr_Clear();
      return nullptr;
    }
    PyRef getter = PyRef::steal(PyObject_GetAttrString(descriptor, "fget"));
    std::string module, name;
    if (!getter || !text_attribute(getter.get(), "__module__", module) ||
        !text_attribute(getter.get(), "__name__", name)) {
      PyErr_Clear();
      return nullptr;
    }
    if (module == "ast" && (name == alias.getters[0] || name == alias.getters[1])) return &alias;
    return nullptr;
  }
  return nullptr;
}

/// The class attribute `name` found along the method resolution order, without looking at the
/// metaclass (dir() of an instance does not either). Empty when there is none; false with a
/// Python error set when looking failed.
bool class_attribute(PyObject* mro, PyObject* name, PyRef& out) {
  out = PyRef();
  const Py_ssize_t count = PyTuple_Size(mro);
  if (count < 0) return false;
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyRef namespace_ = PyRef::steal(PyObject_GetAttr(PyTuple_GetItem(mro, i), dunder_dict()));
    if (!namespace_) return false;
    out = PyRef::steal(PyObject_GetItem(namespace_.get(), name));
    if (out) return true;
    if (!PyErr_ExceptionMatches(PyExc_KeyError)) return false;
    PyErr_Clear();
  }
  return true;
}

/// A data descriptor (one with __set__ or __delete__) takes precedence over the instance's own
/// dictionary when the attribute is read.
bool is_data_descriptor(PyObject* value) {
  PyObject* kind = reinterpret_cast<PyObject*>(Py_TYPE(value));
  return PyObject_HasAttrString(kind, "__set__") || PyObject_HasAttrString(kind, "__delete__");
}

} // namespace

PyRef node_dict(PyObject* node) { return PyRef::steal(PyObject_GetAttr(node, dunder_dict())); }

bool read_member(PyObject* node, PyObject* dict, const NodeType& type, const NodeMember& member,
                 PyRef& value, bool& present) {
  present = true;
  switch (member.source) {
  case MemberSource::instance:
    if (PyObject* own = PyDict_GetItemWithError(dict, member.name.get())) {
      value = PyRef::borrow(own);
      return true;
    }
    if (PyErr_Occurred()) return false;
    if (!member.class_default) {
      present = false;
      return true;
    }
    break;
  case MemberSource::alias: {
    const NodeMember& target = type.members[member.alias_of];
    if (!read_member(node, dict, type, target, value, present)) return false;
    if (present) return true;
    present = true;
    break; // no field to repeat: the alias reads (and fails) as Python would
  }
  case MemberSource::attribute: break;
  }
  value = PyRef::steal(PyObject_GetAttr(node, member.name.get()));
  return static_cast<bool>(value);
}

bool NodeTypes::matches(PyObject* dict, Py_ssize_t found) { return PyDict_Size(dict) == found; }

const NodeType* NodeTypes::describing(PyObject* node, PyObject* dict, const NodeType& shared,
                                      std::unique_ptr<NodeType>& own) {
  Py_ssize_t own_found = 0;
  for (const NodeMember& member : shared.members) {
    if (member.source != MemberSource::instance) continue;
    const int has = PyDict_Contains(dict, member.name.get());
    if (has < 0) return nullptr;
    own_found += has;
  }
  if (matches(dict, own_found)) return &shared;
  own = describe(node);
  return own.get();
}

std::unique_ptr<NodeType> NodeTypes::describe(PyObject* node) {
  auto type = std::make_unique<NodeType>();
  type->type = PyRef::borrow(reinterpret_cast<PyObject*>(Py_TYPE(node)));
  PyRef name = PyRef::steal(PyObject_GetAttrString(type->type.get(), "__name__"));
  if (!name) return nullptr;
  if (!PyUnicode_Check(name.get())) {
    PyErr_SetString(PyExc_TypeError, "node class name is not a str");
    return nullptr;
  }
  if (!str_to_tree_text(name.get(), type->name)) return nullptr;
  PyRef names = PyRef::steal(PyObject_Dir(node));
  PyRef mro = PyRef::steal(PyObject_GetAttrString(type->type.get(), "__mro__"));
  if (!names || !mro) return nullptr;
  if (!PyList_Check(names.get()) || !PyTuple_Check(mro.get())) {
    PyErr_SetString(PyExc_TypeError, "dir() of a node is not a list");
    return nullptr;
  }

  std::vector<std::pair<size_t, std::string_view>> aliases; // member index, field it repeats
  for (Py_ssize_t i = 0; i < PyList_Size(names.get()); ++i) {
    PyRef attr = PyRef::borrow(PyList_GetItem(names.get(), i));
    if (!PyUnicode_Check(attr.get())) continue;
    NodeMember member;
    if (!str_to_tree_text(attr.get(), member.key)) return nullptr;
    if (member.key.starts_with('_')) continue;
    PyObject* interned = attr.release();
    PyUnicode_InternInPlace(&interned);
    member.name = PyRef::steal(interned);
    PyRef class_value;
    if (!class_attribute(mro.get(), member.name.get(), class_value)) return nullptr;
    if (class_value && is_data_descriptor(class_value.get())) {
      member.source = MemberSource::attribute;
      if (const KnownAlias* alias = known_alias(*type, member.key, class_value.get()))
        aliases.emplace_back(type->members.size(), alias->target);
    } else {
      member.class_default = static_cast<bool>(class_value);
    }
    type->members.push_back(std::move(member));
  }

  // An alias repeats a field the instances hold themselves; anything else is read as is.
  for (const auto& [index, target] : aliases) {
    for (size_t j = 0; j < type->members.size(); ++j) {
      if (type->members[j].key == target && type->members[j].source == MemberSource::instance) {
        type->members[index].source = MemberSource::alias;
        type->members[index].alias_of = j;
      }
    }
  }
  return type;
}

const NodeType* NodeTypes::node_type(PyObject* value, bool& error) {
  error = false;
  PyObject* kind = reinterpret_cast<PyObject*>(Py_TYPE(value));
  if (auto it = known_.find(kind); it != known_.end()) return it->second.get();
  if (!ast_base_) {
    PyRef ast = PyRef::steal(PyImport_ImportModule("ast"));
    if (ast) ast_base_ = PyRef::steal(PyObject_GetAttrString(ast.get(), "AST"));
    if (!ast_base_) {
      error = true;
      return nullptr;
    }
  }
  const int is_node = PyObject_IsInstance(value, ast_base_.get());
  if (is_node <= 0) {
    error = is_node < 0;
    return nullptr;
  }
  auto described = describe(value);
  if (!described) {
    error = true;
    return nullptr;
  }
  // The lock may have been let go while describing: another thread's description may be in.
  auto [it, inserted] = known_.try_emplace(kind, std::move(described));
  return it->second.get();
}

NodeTypes& NodeTypes::shared() {
  // Never destroyed: its references must not be released after the interpreter is gone.
  static NodeTypes* const types = new NodeTypes();
  return *types;
}

} // namespace ostrel::py
