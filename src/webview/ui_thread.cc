#include "webview/ui_thread.h"

namespace wrenfold::webview {

std::shared_ptr<UiThread> UiThread::for_current_thread(std::unique_ptr<UiWake> wake) {
  return std::shared_ptr<UiThread>(new UiThread(std::move(wake)));
}

bool UiThread::ended() const {
  std::lock_guard lock(jobs_mutex_);
  return jobs_.ended;
}

bool UiThread::post(std::function<void()> work) {
  if (is_current()) {
    if (ended()) return false;
    work();
    return true;
  }
  return enqueue(Job{std::move(work), {}});
}

bool UiThread::defer(std::function<void()> work) { return enqueue(Job{std::move(work), {}}); }

bool UiThread::enqueue(Job job) {
  {
    std::lock_guard lock(jobs_mutex_);
    if (jobs_.ended) return false;
    jobs_.queued.push_back(std::move(job));
  }
  wake_->wake(shared_from_this());
  return true;
}

void UiThread::run_queued() {
  // Only the jobs queued by now: one that queues another does not keep the
  // loop from its other work. A job that ends the loop drops the rest.
  std::size_t left = 0;
  {
    std::lock_guard lock(jobs_mutex_);
    left = jobs_.queued.size();
  }
  for (; left > 0; --left) {
    std::optional<Job> job;
    {
      std::lock_guard lock(jobs_mutex_);
      if (jobs_.queued.empty()) return;
      job.emplace(std::move(jobs_.queued.front()));
      jobs_.queued.pop_front();
    }
    job->run();
  }
}

void UiThread::end() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(jobs_mutex_);
    jobs_.ended = true;
    dropped.swap(jobs_.queued);
  }
  for (auto& job : dropped) {
    if (job.abandon) job.abandon();
  }
}

}  // namespace wrenfold::webview
