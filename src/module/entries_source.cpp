// Python source access: the file outline and the method locator.

#include "analyzers/file_outline.h"
#include "ast/locate.h"
#include "common/project_root.h"
#include "module/args.h"
#include "module/boundary.h"
#include "module/entries.h"
#include "module/interruptible.h"
#include "python/bridge.h"
#include "python/exception.h"

namespace ostrel::module {

PyObject* get_file_outline(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"file_path"};
  PyObject* argv[1];
  if (!match_arguments({"get_file_outline", kNames, 1}, args, kwargs, argv)) return nullptr;
  std::string file_path;
  if (!to_path("file_path", argv[0], file_path)) return nullptr;

  auto outline = interruptible([&](const StopToken& stop) {
    CallContext ctx(current_project_root(), py::bridge_parser(stop), stop);
    return analyzers::file_outline(ctx, file_path);
  });
  if (!outline) return nullptr;
  if (!*outline)
    return raise(Error::runtime("Failed to analyze file: " + outline->error().message));
  return json_text_result(**outline);
}

namespace {

/// The parser's own rejections: its syntax errors, and (before 3.12, where this became a
/// SyntaxError too) its ValueError for a NUL character in the source.
bool is_unparsable_source(const Error& error, std::string_view source) {
  if (py::is_syntax_error(error)) return true;
  const auto* exc = dynamic_cast<const py::PyException*>(error.exception.get());
  return source.find('\0') != std::string_view::npos && exc != nullptr &&
         PyErr_GivenExceptionMatches(exc->value(), PyExc_ValueError) &&
         error.message.starts_with("ValueError: source code string cannot contain null bytes");
}

} // namespace

PyObject* find_method_source(PyObject*, PyObject* args, PyObject* kwargs) {
  static constexpr const char* kNames[] = {"source_code", "method_name", "class_name"};
  PyObject* argv[3];
  if (!match_arguments({"find_method_source", kNames, 2}, args, kwargs, argv)) return nullptr;
  std::string source, method_name;
  std::optional<std::string> class_name;
  if (!to_text("source_code", argv[0], source) || !to_text("method_name", argv[1], method_name) ||
      !to_optional_text("class_name", argv[2], class_name))
    return nullptr;

  auto tree = py::parse_source_tree(source);
  if (!tree) {
    // A source that does not parse has no method; anything else (Ctrl-C during a long parse,
    // a MemoryError) is no answer about the source and is raised as it came.
    if (is_unparsable_source(tree.error(), source)) Py_RETURN_NONE;
    return raise(tree.error());
  }
  auto located = ast::locate_method_in_tree(*tree, source, method_name, class_name);
  if (!located) Py_RETURN_NONE;
  py::PyRef text = py::make_str(located->text);
  py::PyRef line = py::PyRef::steal(PyLong_FromUnsignedLongLong(located->start_line));
  if (!text || !line) return nullptr;
  return PyTuple_Pack(2, text.get(), line.get());
}

} // namespace ostrel::module
