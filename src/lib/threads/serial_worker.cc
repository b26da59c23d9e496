/*
 * Runs posted work on one thread in the order it was posted. post() appends under the lock and
 * wakes the thread, which takes one item at a time and runs it outside the lock.
 */
#include "lib/threads/serial_worker.h"

namespace wrenfold::threads {

// thread_ is the last member, so the lock, the queue and the flag exist before run() starts.
SerialWorker::SerialWorker() : thread_([this] { run(); }) {}

SerialWorker::~SerialWorker() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void SerialWorker::post(std::function<void()> work) {
  {
    std::lock_guard guard(lock_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void SerialWorker::run() {
  for (;;) {
    std::function<void()> work;
    {
      std::unique_lock guard(lock_);
      wake_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
      // Returns only when the queue is empty, so items posted before destruction still run.
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
    }
    work();
  }
}

}  // namespace wrenfold::threads
