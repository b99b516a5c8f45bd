#include "python/fastapi_routes.h"

#include "common/project_root.h"
#include "python/exception.h"

#include <array>
#include <cerrno>
#include <climits>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ostrel::py {
namespace {

// Route attributes copied into each route's description, in this order.
constexpr std::array<const char*, 19> kRouteAttributes = {
    "__class__", "__dict__",       "path",           "methods",          "name",
    "summary",   "description",    "endpoint",       "tags",             "app",
    "host",      "port",           "path_regex",     "param_convertors", "dependencies",
    "responses", "callbacks",      "redirect_slashes", "include_in_schema"};

// Inside this file a null PyRef from a builder means a Python error is set; load_routes turns
// it into an Error at the end.

/// An attribute, or an empty reference when reading it fails (the failure is cleared).
PyRef optional_attr(PyObject* object, const char* name) {
  PyRef value = PyRef::steal(PyObject_GetAttrString(object, name));
  if (!value) PyErr_Clear();
  return value;
}

/// A copy of the attribute when it is a list (subclasses included), else an empty reference.
/// Working on a copy keeps the walk safe from code that changes the list meanwhile.
PyRef optional_list_attr(PyObject* object, const char* name) {
  PyRef value = optional_attr(object, name);
  if (!value || !PyList_Check(value.get())) return {};
  PyRef copy = PyRef::steal(PyList_GetSlice(value.get(), 0, PY_SSIZE_T_MAX));
  if (!copy) PyErr_Clear();
  return copy;
}

bool set_item(PyObject* dict, const char* key, PyObject* value) {
  return PyDict_SetItemString(dict, key, value) == 0;
}

/// Sets `key` to the attribute's value when it can be read.
bool copy_attr(PyObject* dict, const char* key, PyObject* object, const char* name) {
  PyRef value = optional_attr(object, name);
  return !value || set_item(dict, key, value.get());
}

/// A conversion's result (a new reference) under `key`, left out when the conversion raised.
bool set_converted(PyObject* dict, const char* key, PyObject* converted) {
  PyRef value = PyRef::steal(converted);
  if (!value) {
    PyErr_Clear();
    return true;
  }
  return set_item(dict, key, value.get());
}

/// Entries of the route's own __dict__ with text keys that are not keys of `info` yet.
bool copy_instance_entries(PyObject* info, PyObject* instance_dict) {
  PyRef items = PyRef::steal(PyDict_Items(instance_dict));
  if (!items) return false;
  const Py_ssize_t count = PyList_Size(items.get());
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyObject* pair = PyList_GetItem(items.get(), i);
    PyObject* key = PyTuple_GetItem(pair, 0);
    PyObject* value = PyTuple_GetItem(pair, 1);
    if (key == nullptr || value == nullptr) return false;
    if (!PyUnicode_Check(key)) continue;
    const int present = PyDict_Contains(info, key);
    if (present < 0) return false;
    if (present == 0 && PyDict_SetItem(info, key, value) != 0) return false;
  }
  return true;
}

PyRef route_info(PyObject* route, Py_ssize_t index) {
  PyRef info = PyRef::steal(PyDict_New());
  if (!info) return {};
  PyRef position = PyRef::steal(PyLong_FromSsize_t(index));
  if (!position || !set_item(info.get(), "route_index", position.get())) return {};

  PyRef instance_dict;
  for (const char* name : kRouteAttributes) {
    PyRef value = optional_attr(route, name);
    if (!value) continue;
    if (!set_item(info.get(), name, value.get())) return {};
    if (std::string_view(name) == "__dict__") instance_dict = value;
  }
  if (instance_dict && PyDict_Check(instance_dict.get()) &&
      !copy_instance_entries(info.get(), instance_dict.get()))
    return {};

  if (!set_converted(info.get(), "str_repr", PyObject_Str(route)) ||
      !set_converted(info.get(), "repr_repr", PyObject_Repr(route)) ||
      !copy_attr(info.get(), "type_name", reinterpret_cast<PyObject*>(Py_TYPE(route)), "__name__"))
    return {};
  return info;
}

PyRef routes_section(PyObject* app) {
  PyRef out = PyRef::steal(PyList_New(0));
  if (!out) return {};
  PyRef routes = optional_list_attr(app, "routes");
  if (!routes) return out;
  const Py_ssize_t count = PyList_Size(routes.get());
  for (Py_ssize_t i = 0; i < count; ++i) {
    PyRef info = route_info(PyList_GetItem(routes.get(), i), i);
    if (!info || PyList_Append(out.get(), info.get()) != 0) return {};
  }
  return out;
}

/// A dict's entry as a new reference; empty when missing.
PyRef dict_entry(PyObject* dict, const char* key) {
  PyRef value = PyRef::borrow(PyDict_GetItemString(dict, key));
  PyErr_Clear();
  return value;
}

/// {"models": openapi["components"]["schemas"]} when the app's "openapi" is already a dict.
PyRef schemas_section(PyObject* app) {
  PyRef out = PyRef::steal(PyDict_New());
  if (!out) return {};
  PyRef openapi = optional_attr(app, "openapi");
  if (!openapi || !PyDict_Check(openapi.get())) return out;
  PyRef components = dict_entry(openapi.get(), "components");
  if (!components || !PyDict_Check(components.get())) return out;
  PyRef schemas = dict_entry(components.get(), "schemas");
  if (schemas && !set_item(out.get(), "models", schemas.get())) return {};
  return out;
}

PyRef app_info_section(PyObject* app) {
  PyRef out = PyRef::steal(PyDict_New());
  if (!out) return {};
  for (const char* name : {"title", "description", "version"})
    if (!copy_attr(out.get(), name, app, name)) return {};
  PyRef routes = optional_attr(app, "routes");
  if (routes && PyList_Check(routes.get())) {
    PyRef count = PyRef::steal(PyLong_FromSsize_t(PyList_Size(routes.get())));
    if (!count || !set_item(out.get(), "routes_count", count.get())) return {};
  }
  return out;
}

/// "name" and "module" of the object held in the element's `holder` attribute.
bool copy_held_names(PyObject* dict, PyObject* element, const char* holder) {
  PyRef held = optional_attr(element, holder);
  if (!held) return true;
  return copy_attr(dict, "name", held.get(), "__name__") &&
         copy_attr(dict, "module", held.get(), "__module__");
}

PyRef middleware_section(PyObject* app) {
  PyRef out = PyRef::steal(PyList_New(0));
  if (!out) return {};
  PyRef entries = optional_list_attr(app, "user_middleware");
  if (!entries) return out;
  for (Py_ssize_t i = 0; i < PyList_Size(entries.get()); ++i) {
    PyObject* element = PyList_GetItem(entries.get(), i);
    PyRef item = PyRef::steal(PyDict_New());
    if (!item || !copy_held_names(item.get(), element, "cls") ||
        !copy_attr(item.get(), "options", element, "options") ||
        PyList_Append(out.get(), item.get()) != 0)
      return {};
  }
  return out;
}

PyRef dependencies_section(PyObject* app) {
  PyRef out = PyRef::steal(PyList_New(0));
  if (!out) return {};
  PyRef entries = optional_list_attr(app, "dependencies");
  if (!entries) return out;
  for (Py_ssize_t i = 0; i < PyList_Size(entries.get()); ++i) {
    PyObject* element = PyList_GetItem(entries.get(), i);
    PyRef item = PyRef::steal(PyDict_New());
    if (!item || !copy_held_names(item.get(), element, "dependency") ||
        PyList_Append(out.get(), item.get()) != 0)
      return {};
  }
  return out;
}

PyRef exception_handlers_section(PyObject* app) {
  PyRef out = PyRef::steal(PyDict_New());
  if (!out || !copy_attr(out.get(), "handlers", app, "exception_handlers")) return {};
  return out;
}

PyRef success_document(PyObject* app, std::string_view app_path) {
  PyRef doc = PyRef::steal(PyDict_New());
  PyRef path = make_str(app_path);
  if (!doc || !path || !set_item(doc.get(), "success", Py_True) ||
      !set_item(doc.get(), "app_path", path.get()))
    return {};
  using Builder = PyRef (*)(PyObject*);
  const std::pair<const char*, Builder> sections[] = {
      {"routes", routes_section},
      {"schemas", schemas_section},
      {"app_info", app_info_section},
      {"middleware", middleware_section},
      {"dependencies", dependencies_section},
      {"exception_handlers", exception_handlers_section},
  };
  for (const auto& [key, build] : sections) {
    PyRef section = build(app);
    if (!section || !set_item(doc.get(), key, section.get())) return {};
  }
  return doc;
}

PyRef failure_document(std::string_view app_path, const std::optional<std::string>& cause) {
  PyRef doc = PyRef::steal(PyDict_New());
  std::string message = "Could not load FastAPI app from: ";
  message.append(app_path);
  PyRef error = make_str(message);
  if (!doc || !error || !set_item(doc.get(), "success", Py_False) ||
      !set_item(doc.get(), "error", error.get()))
    return {};
  if (cause) {
    PyRef text = make_str(*cause);
    if (!text || !set_item(doc.get(), "cause", text.get())) return {};
  }
  return doc;
}

/// The working directory's bytes; a Python OSError (of the errno's subclass) on failure.
Result<std::string> working_directory() {
  std::vector<char> buf(PATH_MAX);
  for (;;) {
    if (::getcwd(buf.data(), buf.size()) != nullptr) return std::string(buf.data());
    if (errno != ERANGE || buf.size() > (1u << 20)) break;
    buf.resize(buf.size() * 2);
  }
  PyErr_SetFromErrno(PyExc_OSError);
  return fail(fetch_error());
}

bool path_exists(const std::string& cwd, std::string_view path) {
  // A name with a NUL byte cannot name a file; it must not be cut short into another one.
  if (path.find('\0') != std::string_view::npos) return false;
  std::string full = path.starts_with('/') ? std::string() : cwd + "/";
  full.append(path);
  struct stat st{};
  return ::stat(full.c_str(), &st) == 0;
}

/// Appends the working directory to sys.path unless it is already there. Never undone: the
/// application's own imports need it after the call too.
Result<void> extend_sys_path(const std::string& cwd) {
  PyRef sys = PyRef::steal(PyImport_ImportModule("sys"));
  if (!sys) return fail(fetch_error());
  PyRef path = PyRef::steal(PyObject_GetAttrString(sys.get(), "path"));
  if (!path) return fail(fetch_error());
  if (!PyList_Check(path.get())) {
    PyErr_SetString(PyExc_TypeError, "sys.path is not a list");
    return fail(fetch_error());
  }
  PyRef entry = make_str(utf8_lossy(cwd));
  if (!entry) return fail(fetch_error());
  const int present = PySequence_Contains(path.get(), entry.get());
  if (present < 0) return fail(fetch_error());
  if (present == 0 && PyList_Append(path.get(), entry.get()) != 0) return fail(fetch_error());
  return {};
}

/// The first value of the module's namespace, in insertion order, that looks like an app.
Result<PyRef> first_app_in_namespace(PyObject* module) {
  if (!PyModule_Check(module)) return PyRef();
  // A snapshot: the attribute tests may run code that changes the namespace.
  PyRef values = PyRef::steal(PyDict_Values(PyModule_GetDict(module)));
  if (!values) return fail(fetch_error());
  for (Py_ssize_t i = 0; i < PyList_Size(values.get()); ++i) {
    PyObject* value = PyList_GetItem(values.get(), i);
    auto app_like = looks_like_fastapi_app(value);
    if (!app_like) return fail(app_like.error());
    if (*app_like) return PyRef::borrow(value);
  }
  return PyRef();
}

} // namespace

AppPath split_app_path(std::string_view app_path) {
  const size_t colon = app_path.find(':');
  if (colon == std::string_view::npos) return {std::string(app_path), "app"};
  const std::string_view rest = app_path.substr(colon + 1);
  return {std::string(app_path.substr(0, colon)), std::string(rest.substr(0, rest.find(':')))};
}

std::string module_name_for(std::string_view path) {
  while (path.ends_with(".py")) path.remove_suffix(3);
  // Empty and "." pieces name no package, so "./main.py" is main and "app//main.py" app.main.
  std::string name;
  size_t pos = 0;
  while (pos <= path.size()) {
    const size_t end = std::min(path.find_first_of("/\\", pos), path.size());
    const std::string_view piece = path.substr(pos, end - pos);
    if (!piece.empty() && piece != ".") {
      if (!name.empty()) name.push_back('.');
      name.append(piece);
    }
    pos = end + 1;
  }
  return name;
}

Result<bool> looks_like_fastapi_app(PyObject* object) {
  for (const char* name : {"routes", "openapi", "add_route"}) {
    PyRef value = PyRef::steal(PyObject_GetAttrString(object, name));
    if (value) continue;
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fail(fetch_error());
    PyErr_Clear();
    return false;
  }
  return true;
}

Result<PyRef> locate_app(std::string_view app_path, std::optional<std::string>* cause) {
  const AppPath parts = split_app_path(app_path);
  auto cwd = working_directory();
  if (!cwd) return fail(cwd.error());
  if (!path_exists(*cwd, parts.path)) return PyRef();
  if (auto extended = extend_sys_path(*cwd); !extended) return fail(extended.error());

  const std::string name = module_name_for(parts.path);
  PyRef module = PyRef::steal(PyImport_ImportModule(name.c_str()));
  if (!module) {
    // The user's import failures mean "no application", not an error of this call; what was
    // raised is kept as the reason only.
    auto raised = fetch_exception();
    if (cause && raised) *cause = render_exception(*raised);
    return PyRef();
  }
  if (parts.attribute.find('\0') == std::string::npos) {
    PyRef named = PyRef::steal(PyObject_GetAttrString(module.get(), parts.attribute.c_str()));
    if (named) {
      auto app_like = looks_like_fastapi_app(named.get());
      if (!app_like) return fail(app_like.error());
      if (*app_like) return named;
    } else {
      PyErr_Clear();
    }
  }
  return first_app_in_namespace(module.get());
}

Result<PyRef> load_routes(std::string_view app_path) {
  std::optional<std::string> cause;
  auto app = locate_app(app_path, &cause);
  if (!app) return fail(app.error());
  PyRef doc = *app ? success_document(app->get(), app_path) : failure_document(app_path, cause);
  if (!doc) return fail(fetch_error());
  return doc;
}

} // namespace ostrel::py
