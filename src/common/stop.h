#pragma once
// Stopping a call's work early. The thread that waits for a call (the Python entry, when Ctrl-C
// arrives) requests the stop; the work reads the token from whatever pool thread it runs on,
// between steps small enough that a request is seen within a few milliseconds, and unwinds with
// `stopped_error()` as its failure. The core only ever sees the token.

#include "common/error.h"

#include <cstddef>
#include <stop_token>

namespace ostrel {

/// A default-constructed token is never stopped.
using StopToken = std::stop_token;

/// The failure of work that ended because its caller asked it to stop. The caller drops it and
/// reports its own reason (the interrupt), so the text only shows in native tests.
inline Error stopped_error() { return Error::runtime("stopped on request"); }

/// For loops whose steps are too small to pay for a look at the token each: looks every
/// `Every` steps.
template <size_t Every = 1024> class StopPoll {
public:
  explicit StopPoll(const StopToken& stop) : stop_(stop) {}

  /// True once a stop has been requested (seen at most `Every` steps late).
  bool operator()() {
    if (++steps_ % Every != 0) return false;
    return stop_.stop_requested();
  }

private:
  const StopToken& stop_;
  size_t steps_ = 0;
};

} // namespace ostrel
