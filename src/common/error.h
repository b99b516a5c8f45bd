#pragma once
// Failures travel as values. An Error carries the message text and, for the boundary only,
// the kind of Python exception it maps to. A Python exception raised by Python code that we
// called travels as an opaque owned object so the boundary can re-raise it unchanged.

#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace ostrel {

/// An exception object owned on behalf of the interpreter. Defined by the Python layer; the
/// core only moves it around and never looks inside.
class ForeignException {
public:
  virtual ~ForeignException() = default;
};

enum class ErrorKind {
  runtime,  // RuntimeError
  value,    // ValueError
  os,       // OSError
  overflow, // OverflowError
  type,     // TypeError
  python,   // the carried Python exception, re-raised unchanged
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::runtime;
  std::shared_ptr<ForeignException> exception; // set when kind == python or when one was seen

  static Error runtime(std::string m) { return {std::move(m), ErrorKind::runtime, nullptr}; }
  static Error value(std::string m) { return {std::move(m), ErrorKind::value, nullptr}; }
  static Error os(std::string m) { return {std::move(m), ErrorKind::os, nullptr}; }

  /// The same failure with a fixed phrase put before its message.
  Error prefixed(std::string_view prefix) const {
    Error e = *this;
    e.message.insert(0, prefix);
    return e;
  }
};

template <class T> using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail_runtime(std::string m) { return fail(Error::runtime(std::move(m))); }

} // namespace ostrel
