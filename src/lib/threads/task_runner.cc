/*
 * Feeds a shared queue to a fixed set of worker threads. post() appends under the lock and wakes
 * one worker, which runs the task outside the lock. Shutdown sets the stopping flag and takes out
 * the pending tasks in one locked step.
 */
#include "lib/threads/task_runner.h"

namespace wrenfold::threads {

TaskRunner::TaskRunner(int workers) {
  for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

TaskRunner::~TaskRunner() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard guard(lock_);
    queue_.stopping = true;
    // `dropped` is destroyed at the end of the destructor, after the lock is released and the
    // workers are joined, so tasks that never ran are released outside the lock.
    dropped.swap(queue_.tasks);
  }
  ready_.notify_all();
  for (auto& worker : workers_) worker.join();
}

void TaskRunner::post(std::function<void()> work) {
  {
    std::lock_guard guard(lock_);
    // Once shutdown has begun, work is discarded; for spawn() this breaks its promise.
    if (queue_.stopping) return;
    queue_.tasks.push_back(std::move(work));
  }
  ready_.notify_one();
}

void TaskRunner::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock guard(lock_);
      ready_.wait(guard, [this] { return queue_.stopping || !queue_.tasks.empty(); });
      // Stopping wins over queued tasks, which the destructor has already taken out.
      if (queue_.stopping) return;
      task = std::move(queue_.tasks.front());
      queue_.tasks.pop_front();
    }
    task();
  }
}

}  // namespace wrenfold::threads
