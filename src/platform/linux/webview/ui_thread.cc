#include "platform/linux/webview/ui_thread.h"

#include <glib.h>

namespace wrenfold::platform::gtk {

// What one idle source carries: the queue and the number of its job.
struct UiTicket {
  std::shared_ptr<UiThread> thread;
  std::uint64_t number;

  static gboolean run(gpointer data) {
    auto* ticket = static_cast<UiTicket*>(data);
    ticket->thread->dispatch(ticket->number);
    return G_SOURCE_REMOVE;
  }
  static void free(gpointer data) { delete static_cast<UiTicket*>(data); }
};

std::shared_ptr<UiThread> UiThread::for_current_thread() { return std::shared_ptr<UiThread>(new UiThread()); }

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

bool UiThread::enqueue(Job job) {
  std::uint64_t number = 0;
  {
    std::lock_guard lock(jobs_mutex_);
    if (jobs_.ended) return false;
    number = jobs_.next++;
    jobs_.queued.emplace(number, std::move(job));
  }
  // An idle source on the global default context. g_main_context_invoke is
  // not used on purpose: while the loop is not running it would run the job
  // on the calling thread.
  g_idle_add_full(G_PRIORITY_DEFAULT, &UiTicket::run, new UiTicket{shared_from_this(), number}, &UiTicket::free);
  return true;
}

void UiThread::dispatch(std::uint64_t number) {
  std::optional<Job> job;
  {
    std::lock_guard lock(jobs_mutex_);
    auto found = jobs_.queued.find(number);
    if (found == jobs_.queued.end()) return;
    job.emplace(std::move(found->second));
    jobs_.queued.erase(found);
  }
  job->run();
}

void UiThread::end() {
  std::map<std::uint64_t, Job> dropped;
  {
    std::lock_guard lock(jobs_mutex_);
    jobs_.ended = true;
    dropped.swap(jobs_.queued);
  }
  for (auto& [number, job] : dropped) {
    if (job.abandon) job.abandon();
  }
}

}  // namespace wrenfold::platform::gtk
