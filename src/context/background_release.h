#pragma once
// Large syntax trees take a noticeable time to free. Calls hand them here when they end, so the
// caller gets its result without waiting; a background thread frees them.

#include <memory>

namespace ostrel {

/// Drops the reference on a background thread. Only for plain native data: the destructor must
/// not need the interpreter.
void release_in_background(std::shared_ptr<const void> data);

} // namespace ostrel
