// The async runtime of the update commands: a small pool of worker threads
// that run tasks, and a way for a plain thread to block on one.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace wrenfold::update {

class TaskRunner {
 public:
  // The runner shared by the whole program; its workers live until exit.
  static TaskRunner& shared();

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
};

}  // namespace wrenfold::update
