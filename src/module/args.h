#pragma once
// Argument extraction for the module's functions: Python's matching rules for positional and
// keyword arguments, then one converter per parameter. A conversion failure raises TypeError
// "argument '<name>': <reason>".

#include "python/py_ref.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace ostrel::module {

struct Signature {
  const char* function;
  std::span<const char* const> names;
  size_t required;
};

/// Matches args/kwargs to the parameters; `out[i]` is borrowed, null for an omitted optional.
/// Returns false with TypeError set on a count, keyword or duplicate problem.
bool match_arguments(const Signature& sig, PyObject* args, PyObject* kwargs,
                     std::span<PyObject*> out);

/// A str argument (subclasses accepted) as UTF-8.
bool to_text(const char* name, PyObject* obj, std::string& out);
/// A path argument (a str) as the operating system names the file: encoded as os.fsencode and
/// open() encode it (the file system encoding, undecodable bytes carried as surrogates).
bool to_path(const char* name, PyObject* obj, std::string& out);
/// A str-or-None argument; None and omission give nullopt.
bool to_optional_text(const char* name, PyObject* obj, std::optional<std::string>& out);
/// An integer index that must fit int64; outside the range the interpreter's OverflowError.
bool to_job_id(const char* name, PyObject* obj, int64_t& out);
/// Any object; None and omission give an empty reference.
py::PyRef to_callback(PyObject* obj);

} // namespace ostrel::module
