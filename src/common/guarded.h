#pragma once
// A C++ exception stops at the edge of a unit of work and becomes that unit's failure: a
// malformed tree that trips a JSON accessor or memory exhaustion must not cancel sibling work
// on the pool or unwind into the interpreter.

#include "common/error.h"

#include <exception>
#include <new>

namespace ostrel {

/// Runs `work` (returning a Result) with every exception turned into a runtime failure.
template <class Work> auto guarded(Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    return fail_runtime("out of memory");
  } catch (const std::exception& e) {
    return fail_runtime(e.what());
  } catch (...) {
    return fail_runtime("unknown error");
  }
}

} // namespace ostrel
