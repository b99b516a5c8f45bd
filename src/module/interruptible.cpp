#include "module/interruptible.h"

#include "python/exception.h"
#include "python/lock_handoff.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

namespace ostrel::module {

std::optional<Error> run_interruptible(std::stop_source& stop, const std::function<void()>& work) {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::exception_ptr thrown;
  std::optional<Error> interrupted;

  PyThreadState* saved = PyEval_SaveThread();
  std::thread worker;
  try {
    worker = std::thread([&] {
      try {
        work();
      } catch (...) {
        thrown = std::current_exception(); // handed to the calling thread, as if run there
      }
      std::lock_guard lock(mutex);
      done = true;
      finished.notify_one();
    });
  } catch (const std::system_error&) {
    // No thread to be had: the work runs here, and a signal is seen only after it.
    try {
      work();
    } catch (...) {
      PyEval_RestoreThread(saved);
      throw;
    }
    PyEval_RestoreThread(saved);
    return std::nullopt;
  }

  std::unique_lock lock(mutex);
  while (!finished.wait_for(lock, kSignalSlice, [&] { return done; })) {
    if (interrupted) continue; // the work is unwinding: only wait for it
    lock.unlock();
    py::restore_thread_announced(saved); // a conversion's pause lets this thread in
    if (PyErr_CheckSignals() < 0) {
      interrupted = py::fetch_error();
      stop.request_stop();
    }
    saved = PyEval_SaveThread();
    lock.lock();
  }
  lock.unlock();
  worker.join();
  PyEval_RestoreThread(saved);
  if (thrown) std::rethrow_exception(thrown);
  return interrupted;
}

} // namespace ostrel::module
