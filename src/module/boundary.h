#pragma once
// Helpers shared by the entries: results, exceptions, the interpreter lock, progress callbacks.

#include "common/error.h"
#include "json/value.h"
#include "python/py_ref.h"

#include <string_view>
#include <utility>

namespace ostrel::module {

/// Sets the Python exception that `e` maps to; returns null for `return raise(e);`.
PyObject* raise(const Error& e);

/// The compact JSON text of `v` as a str; ValueError "Serialization error: ..." on failure.
PyObject* json_text_result(const json::Value& v);

/// A str from UTF-8 text.
PyObject* text_result(std::string_view text);

/// RuntimeError "<function> is not available yet": the function's feature is not built yet.
PyObject* not_available(const char* function);

/// Releases the interpreter lock for its scope (the calling thread must hold it).
class ReleasedGil {
public:
  ReleasedGil() : state_(PyEval_SaveThread()) {}
  ~ReleasedGil() { PyEval_RestoreThread(state_); }
  ReleasedGil(const ReleasedGil&) = delete;
  ReleasedGil& operator=(const ReleasedGil&) = delete;

private:
  PyThreadState* state_;
};

/// Runs `work` with the interpreter lock released; it must not touch Python objects.
template <class Work> auto without_gil(Work&& work) {
  ReleasedGil released;
  return std::forward<Work>(work)();
}

/// callback(message, percent) with the lock held; the result and any exception are dropped.
void report_progress(PyObject* callback, std::string_view message, int percent);

} // namespace ostrel::module
