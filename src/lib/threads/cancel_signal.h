// A one-shot cancel request shared between whoever asks for a stop and the
// work that has to stop.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace wrenfold::threads {

// Raised at most once; a raise that nobody waits for is remembered, so work
// that starts later sees it at once. All members are thread-safe.
//
// Work that blocks registers a wake callback with on_raise(); raise() calls
// every registered callback once, on the raising thread. The returned
// Subscription unregisters the callback when it goes away; a callback that
// raise() has already taken may still be running then, so the callback must
// own (or share ownership of) whatever it touches.
class CancelSignal : public std::enable_shared_from_this<CancelSignal> {
  struct Key {};

 public:
  // Unregisters its wake callback when destroyed. Move-only.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&& other) noexcept;
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription();

    // Unregisters now (nothing happens when already done).
    void reset();

   private:
    friend class CancelSignal;
    Subscription(std::weak_ptr<CancelSignal> signal, std::uint64_t id) : signal_(std::move(signal)), id_(id) {}

    std::weak_ptr<CancelSignal> signal_;
    std::uint64_t id_ = 0;
  };

  explicit CancelSignal(Key) {}
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  // A new signal, not raised.
  static std::shared_ptr<CancelSignal> create();

  // Marks the signal raised and calls every registered wake callback once.
  // Later calls do nothing.
  void raise();

  bool raised() const;

  // Registers `wake` to be called when the signal is raised. When it already
  // is, `wake` is called right away on this thread and the returned
  // Subscription is empty.
  [[nodiscard]] Subscription on_raise(std::function<void()> wake);

 private:
  void unregister(std::uint64_t id);

  // Guards the raised flag together with the callbacks waiting for it.
  mutable std::mutex mutex_;
  bool raised_ = false;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::function<void()>> waiters_;
};

}  // namespace wrenfold::threads
