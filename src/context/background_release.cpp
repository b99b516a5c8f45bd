#include "context/background_release.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace ostrel {
namespace {

class Releaser {
public:
  void push(std::shared_ptr<const void> data) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(data));
      if (!started_) {
        started_ = true;
        // Detached: at process exit there is nothing to wait for, only memory.
        std::thread([this] { run(); }).detach();
      }
    }
    ready_.notify_one();
  }

private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      ready_.wait(lock, [&] { return !queue_.empty(); });
      auto batch = std::move(queue_);
      queue_.clear();
      lock.unlock();
      batch.clear();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::shared_ptr<const void>> queue_;
  bool started_ = false;
};

} // namespace

void release_in_background(std::shared_ptr<const void> data) {
  // Never destroyed: the detached thread may outlive static destruction.
  static auto* releaser = new Releaser();
  releaser->push(std::move(data));
}

} // namespace ostrel
