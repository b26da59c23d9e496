// The window's thread as seen from other threads: work handed to it runs in
// its event loop, and callers may wait for the result. Once the loop has
// ended nothing is queued any more and every waiting caller is released
// with an error, so no thread waits for a loop that is gone.
//
// The queue is the same for every engine; only the wake-up differs (a GLib
// idle source, a message to a message-only window): each engine gives a
// `UiWake` that makes its loop call `run_queued` soon.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "lib/result.h"

namespace wrenfold::webview {

class UiThread;

// Asks the engine's event loop to call `thread->run_queued()` on the UI
// thread soon. Called from any thread, once per queued job; the engine may
// keep `thread` alive until then. A lost wake-up only delays the job to
// the next one.
class UiWake {
 public:
  virtual ~UiWake() = default;
  virtual void wake(std::shared_ptr<UiThread> thread) = 0;
};

class UiThread : public std::enable_shared_from_this<UiThread> {
 public:
  // The calling thread becomes the UI thread, woken through `wake`.
  static std::shared_ptr<UiThread> for_current_thread(std::unique_ptr<UiWake> wake);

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

  // Runs `work` on the UI thread later in the event loop, never at once,
  // even when called on the UI thread: for work that must not run inside
  // the caller (a modal dialog asked for from an engine's callback).
  // Returns false (and drops `work`) when the loop has ended.
  bool defer(std::function<void()> work);

  // Runs the jobs queued so far, oldest first. UI thread only: the engine's
  // wake-up calls it.
  void run_queued();

  // The event loop has ended: drops queued work and releases every waiting
  // caller with an error. UI thread only.
  void end();

  static constexpr const char* kEndedText = "the window's event loop has ended";

 private:
  struct Job {
    std::function<void()> run;
    std::function<void()> abandon;
  };

  explicit UiThread(std::unique_ptr<UiWake> wake) : owner_(std::this_thread::get_id()), wake_(std::move(wake)) {}

  // Queues a job for the event loop; false when the loop has ended.
  bool enqueue(Job job);

  const std::thread::id owner_;
  const std::unique_ptr<UiWake> wake_;
  mutable std::mutex jobs_mutex_;  // guards `jobs_` together with its end state
  struct Jobs {
    bool ended = false;
    std::deque<Job> queued;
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
      std::lock_guard lock(mutex);
      result.emplace(std::move(value));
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

}  // namespace wrenfold::webview
