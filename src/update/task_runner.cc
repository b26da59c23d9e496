/*
 * Backs TaskRunner with one process-wide queue served by two detached worker threads: post appends
 * a task under the lock and wakes one worker, which takes tasks from the front in order.
 */
#include "update/task_runner.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace wrenfold::update {
namespace {

constexpr int kWorkers = 2;

struct Queue {
  std::mutex lock;  // guards tasks
  std::condition_variable ready;
  std::deque<std::function<void()>> tasks;
};

Queue& queue() {
  // Never destroyed: workers may still be waiting when the process ends.
  static Queue* shared = [] {
    auto* q = new Queue();
    for (int i = 0; i < kWorkers; ++i) {
      std::thread([q] {
        for (;;) {
          std::function<void()> task;
          {
            std::unique_lock guard(q->lock);
            // The predicate covers spurious wake-ups; a worker sleeps while the queue is empty.
            q->ready.wait(guard, [q] { return !q->tasks.empty(); });
            task = std::move(q->tasks.front());
            q->tasks.pop_front();
          }
          // The task runs outside the lock, so post and the other worker are not held up by it.
          task();
        }
      }).detach();
    }
    return q;
  }();
  return *shared;
}

}  // namespace

TaskRunner& TaskRunner::shared() {
  static TaskRunner runner;
  return runner;
}

void TaskRunner::post(std::function<void()> work) {
  Queue& q = queue();
  {
    std::lock_guard guard(q.lock);
    q.tasks.push_back(std::move(work));
  }
  q.ready.notify_one();
}

}  // namespace wrenfold::update
