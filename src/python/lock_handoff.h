#pragma once
// Handing the interpreter lock to a thread that waits for it. A worker that converts a large
// tree lets go of the lock every few thousand objects, so that the calling thread can run its
// signal handlers meanwhile. Letting go and taking it back at once is not enough: the
// interpreter asks the holder to switch only after a waiter has waited a whole switch interval
// with no other thread taking the lock in between, and pauses that come more often than that
// interval keep the waiter out until the conversion ends. So a waiter that means to be let in
// says so, and a pause waits until it has taken the lock.

#include <Python.h>

namespace ostrel::py {

/// PyEval_RestoreThread(state), announced to give_way() for as long as it waits.
void restore_thread_announced(PyThreadState* state);

/// At a pause of long work holding the lock: when a thread announced that it waits for the lock,
/// lets go of it until that thread has it, then takes it back.
void give_way();

} // namespace ostrel::py
