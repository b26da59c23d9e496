// A one-way flag one thread sets and another waits for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace wrenfold::testing {

class Flag {
 public:
  // Notifies with the lock held: a waiter that sees the flag may destroy it
  // as soon as it has the lock, so the notification must be over by then.
  void set() {
    std::lock_guard lock(mutex_);
    set_ = true;
    cv_.notify_all();
  }
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [this] { return set_; });
  }

 private:
  std::mutex mutex_;  // guards set_
  std::condition_variable cv_;
  bool set_ = false;
};

}  // namespace wrenfold::testing
