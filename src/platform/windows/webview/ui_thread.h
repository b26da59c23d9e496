// The window's thread as seen from other threads: work handed to it runs in
// its message loop, and callers may wait for the result. Once the loop has
// ended nothing is queued any more and every waiting caller is released
// with an error, so no thread waits for a loop that is gone.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "lib/result.h"

namespace wrenfold::platform::win {

class UiThread {
 public:
  // The calling thread becomes the UI thread; a message-only window
  // receives the wake-ups. Error: the system's error text.
  static Result<std::shared_ptr<UiThread>> for_current_thread();
  ~UiThread();
  UiThread(const UiThread&) = delete;
  UiThread& operator=(const UiThread&) = delete;

  bool is_current() const { return GetCurrentThreadId() == owner_; }
  bool ended() const;

  // Runs `work` on the UI thread and returns its result: at once when called
  // on the UI thread, otherwise through the message loop, waiting for it.
  // Fails without running `work` when the loop has ended.
  template <class T>
  Result<T> call(std::function<Result<T>()> work);

  // Runs `work` on the UI thread without waiting: at once on the UI thread,
  // otherwise later in the message loop. False (and `work` dropped) when
  // the loop has ended.
  bool post(std::function<void()> work);

  // The loop has ended: drops queued work and releases every waiting caller
  // with an error. UI thread only.
  void end();

  static constexpr const char* kEndedText = "the window's event loop has ended";

 private:
  struct Job {
    std::function<void()> run;
    std::function<void()> abandon;
  };

  UiThread() : owner_(GetCurrentThreadId()) {}
  bool enqueue(Job job);
  void run_queued();
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

  const DWORD owner_;
  HWND wake_window_ = nullptr;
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

}  // namespace wrenfold::platform::win
