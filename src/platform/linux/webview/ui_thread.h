// The GTK main thread as seen from other threads: work handed to it runs in
// its event loop, and callers may wait for the result. Once the loop has
// ended nothing is queued any more and every waiting caller is released
// with an error, so no thread waits for a loop that is gone.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "lib/result.h"

namespace wrenfold::platform::gtk {

class UiThread : public std::enable_shared_from_this<UiThread> {
 public:
  // The calling thread becomes the UI thread.
  static std::shared_ptr<UiThread> for_current_thread();

  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;

  bool is_current() const { return std::this_thread::get_id() == owner_; }
  bool ended() const;

  // Runs `work` on the UI thread and returns its result: at once when called
  // on the UI thread, otherwise through the event loop, waiting for it.
  // Fails without running `work` when the loop has ended.
  template <class T>
  Result<T> call(std::function<Result<T>()> work);

  // Runs `work` on the UI thread without waiting: at once when called on the
  // UI thread, otherwise later in the event loop. Returns false (and drops
  // `work`) when the loop has ended.
  bool post(std::function<void()> work);

  // The event loop has ended: drops queued work and releases every waiting
  // caller with an error. UI thread only.
  void end();

  static constexpr const char* kEndedText = "the window's event loop has ended";

 private:
  struct Job {
    std::function<void()> run;
    std::function<void()> abandon;
  };

  UiThread() : owner_(std::this_thread::get_id()) {}

  // Queues a job for the event loop; false when the loop has ended.
  bool enqueue(Job job);
  // Called by the event loop for the job with this number.
  void dispatch(std::uint64_t number);
  friend struct UiTicket;

  const std::thread::id owner_;
  mutable std::mutex jobs_mutex_;  // guards `jobs_` together with its end state
  struct Jobs {
    bool ended = false;
    std::uint64_t next = 1;
    std::map<std::uint64_t, Job> queued;
  } jobs_;
};

template <class T>
Result<T> UiThread::call(std::function<Result<T>()> work) {
  if (is_current()) {
    if (ended()) return fail(kEndedText);
    return work();
  }
  struct Waiter {
    std::mutex mutex;  // guards `result`
    std::condition_variable done;
    std::optional<Result<T>> result;
    void finish(Result<T> value) {
      {
        std::lock_guard lock(mutex);
        result.emplace(std::move(value));
      }
      done.notify_all();
    }
  };
  auto waiter = std::make_shared<Waiter>();
  bool queued = enqueue(Job{
      [waiter, work = std::move(work)] { waiter->finish(work()); },
      [waiter] { waiter->finish(fail(kEndedText)); },
  });
  if (!queued) return fail(kEndedText);
  std::unique_lock lock(waiter->mutex);
  waiter->done.wait(lock, [&] { return waiter->result.has_value(); });
  return std::move(*waiter->result);
}

}  // namespace wrenfold::platform::gtk
