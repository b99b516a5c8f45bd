#pragma once
// Python exceptions as values: fetched from the interpreter into an owned object that the core
// can carry around, rendered as "TypeName: str(exc)", and raised again unchanged.

#include "common/error.h"
#include "python/py_ref.h"

#include <memory>
#include <string>

namespace ostrel::py {

/// An owned, normalised Python exception. Its references are released under the interpreter
/// lock, whatever thread drops the last copy.
class PyException final : public ForeignException {
public:
  PyException(PyRef type, PyRef value, PyRef traceback);
  ~PyException() override;
  /// Sets this exception as the current one (the interpreter lock must be held).
  void restore() const;
  PyObject* value() const { return value_.get(); }

private:
  PyRef type_, value_, traceback_;
};

/// Takes the current Python exception (lock held). Returns null when none is set.
std::shared_ptr<PyException> fetch_exception();

/// "TypeQualName: str(exc)"; "<exception str() failed>" stands in for a failing str().
std::string render_exception(const PyException& exc);

/// Takes the current Python exception and turns it into an Error of kind python whose message
/// is the rendered exception.
Error fetch_error();

/// True when `e` carries a SyntaxError (or a subclass) that the parser raised (lock held).
bool is_syntax_error(const Error& e);

/// Sets the Python error that `e` maps to (lock held).
void raise_error(const Error& e);

} // namespace ostrel::py
