#pragma once
// The interpreter lock held for a scope, on whatever thread (a pool thread attaches itself).

#include <Python.h>

namespace ostrel::py {

class GilScope {
public:
  GilScope() : state_(PyGILState_Ensure()) {}
  ~GilScope() { PyGILState_Release(state_); }
  GilScope(const GilScope&) = delete;
  GilScope& operator=(const GilScope&) = delete;

private:
  PyGILState_STATE state_;
};

} // namespace ostrel::py
