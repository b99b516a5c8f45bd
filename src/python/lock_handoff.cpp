#include "python/lock_handoff.h"

#include <atomic>
#include <thread>

namespace ostrel::py {
namespace {

std::atomic<int> announced_waiters{0};

} // namespace

void restore_thread_announced(PyThreadState* state) {
  announced_waiters.fetch_add(1, std::memory_order_acq_rel);
  PyEval_RestoreThread(state);
  announced_waiters.fetch_sub(1, std::memory_order_acq_rel);
}

void give_way() {
  if (announced_waiters.load(std::memory_order_acquire) == 0) return;
  PyThreadState* const state = PyEval_SaveThread();
  // The waiter lowers the count once it holds the lock; taking it back then waits for it.
  while (announced_waiters.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  PyEval_RestoreThread(state);
}

} // namespace ostrel::py
