#pragma once
// Long native work of an entry, stoppable with Ctrl-C. The work runs on a thread of its own
// with the interpreter lock released, while the calling thread waits for it in short slices and
// after each takes the lock back for a moment to run pending signal handlers (they only ever
// run on the main thread, so they cannot run from the work's threads). When a handler raises
// (KeyboardInterrupt), the work is asked to stop through its token; once it has ended, the
// exception is raised and whatever the work produced is dropped.

#include "common/error.h"
#include "common/stop.h"
#include "module/boundary.h"

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <type_traits>

namespace ostrel::module {

/// How long the lock stays released before pending signals are checked again.
inline constexpr auto kSignalSlice = std::chrono::milliseconds(20);

/// Runs `work` as described above; `stop` is the source of the token the work reads. The
/// calling thread holds the lock on entry and on return, and nothing of the work runs any more
/// on return. Returns the exception a signal handler raised (an Error of kind python), if one
/// did.
std::optional<Error> run_interruptible(std::stop_source& stop, const std::function<void()>& work);

/// `work(token)`'s result; or nullopt, with the exception of the signal handler set, when a
/// signal ended the call.
template <class Work>
auto interruptible(Work&& work) -> std::optional<std::invoke_result_t<Work&, const StopToken&>> {
  std::optional<std::invoke_result_t<Work&, const StopToken&>> result;
  std::stop_source stop;
  const StopToken token = stop.get_token();
  if (auto interrupted = run_interruptible(stop, [&] { result.emplace(work(token)); })) {
    raise(*interrupted);
    return std::nullopt;
  }
  return result;
}

} // namespace ostrel::module
