#pragma once
// What long work needs from whoever runs it (the backend exchanges, the pipeline, the deflating
// of a payload): a way to step out of the interpreter around waits, sleeps and native work, a
// check for pending interruptions when stepping back in, progress reports, and the time. The
// Python entries supply one bound to the interpreter (module/python_host); native tests supply
// one with a fake clock so that ten-minute waits take no time.

#include "common/error.h"

#include <chrono>
#include <string_view>
#include <thread>

namespace ostrel {

using Clock = std::chrono::steady_clock;

class Host {
public:
  virtual ~Host() = default;

  /// Gives up the interpreter lock (nothing may touch Python until `reacquire`).
  virtual void release() {}
  /// Takes the interpreter lock back.
  virtual void reacquire() {}
  /// Runs pending signal handlers; a handler that raises ends the exchange with its exception.
  virtual Result<void> check_signals() { return {}; }
  /// Progress for the caller's callback; called with the lock held.
  virtual void progress(std::string_view /*message*/, int /*percent*/) {}
  /// Whether progress reaches anyone: a message that is costly to build (the completion record
  /// of a large result) is only built when it does.
  virtual bool wants_progress() const { return true; }

  /// The clock of the poll waits and of the stream deadline.
  virtual Clock::time_point now() { return Clock::now(); }
  /// One slice of a poll wait; called with the lock released. A signal does not cut it short
  /// (the standard sleep resumes for the remaining time); it is seen after the slice.
  virtual void sleep(Clock::duration d) { std::this_thread::sleep_for(d); }
};

/// The lock is released for the scope's lifetime.
class Unlocked {
public:
  explicit Unlocked(Host& host) : host_(host) { host_.release(); }
  ~Unlocked() { host_.reacquire(); }
  Unlocked(const Unlocked&) = delete;
  Unlocked& operator=(const Unlocked&) = delete;

private:
  Host& host_;
};

} // namespace ostrel
