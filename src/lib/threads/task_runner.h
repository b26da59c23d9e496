// The async runtime of the update commands: a small pool of worker threads
// that run tasks, and a way for a plain thread to block on one.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace wrenfold::threads {

class TaskRunner {
 public:
  explicit TaskRunner(int workers = 2);
  // Lets the running tasks end and joins the workers; tasks not yet started
  // are dropped (their futures report a broken promise).
  ~TaskRunner();
  TaskRunner(const TaskRunner&) = delete;
  TaskRunner& operator=(const TaskRunner&) = delete;

  // Runs `work` on a worker; the future holds its result.
  template <class F>
  auto spawn(F work) -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(work));
    auto result = task->get_future();
    post([task] { (*task)(); });
    return result;
  }

 private:
  void post(std::function<void()> work);
  void work();

  struct Queue {
    std::deque<std::function<void()>> tasks;
    bool stopping = false;
  };
  std::mutex lock_;  // guards queue_
  std::condition_variable ready_;
  Queue queue_;
  std::vector<std::thread> workers_;
};

}  // namespace wrenfold::threads
