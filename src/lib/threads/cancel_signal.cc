/*
 * Implements the one-shot signal: a mutex guards the raised flag, the id counter and the map of
 * wake callbacks. raise() takes the whole map under the lock and calls the callbacks after
 * releasing it. on_raise() either registers under the lock or calls the callback at once, outside
 * it. A Subscription holds a weak reference and an id, so it can unregister later without keeping
 * the signal alive.
 */
#include "lib/threads/cancel_signal.h"

#include <utility>

namespace wrenfold::threads {

CancelSignal::Subscription::Subscription(Subscription&& other) noexcept
    : signal_(std::move(other.signal_)), id_(std::exchange(other.id_, 0)) {}

CancelSignal::Subscription& CancelSignal::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    signal_ = std::move(other.signal_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

CancelSignal::Subscription::~Subscription() { reset(); }

void CancelSignal::Subscription::reset() {
  if (id_ == 0) return;
  // A signal that is already destroyed has nothing left to unregister.
  if (auto signal = signal_.lock()) signal->unregister(id_);
  signal_.reset();
  id_ = 0;
}

std::shared_ptr<CancelSignal> CancelSignal::create() { return std::make_shared<CancelSignal>(Key{}); }

void CancelSignal::raise() {
  // Callbacks run outside the lock, so they may call raised() or on_raise() themselves without
  // deadlocking. An unregister() after this finds nothing to remove.
  std::map<std::uint64_t, std::function<void()>> to_wake;
  {
    std::lock_guard lock(mutex_);
    if (raised_) return;
    raised_ = true;
    to_wake.swap(waiters_);
  }
  for (auto& [id, wake] : to_wake) wake();
}

bool CancelSignal::raised() const {
  std::lock_guard lock(mutex_);
  return raised_;
}

CancelSignal::Subscription CancelSignal::on_raise(std::function<void()> wake) {
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    if (!raised_) {
      // Ids start at 1, which leaves 0 to mark an empty Subscription.
      id = next_id_++;
      waiters_.emplace(id, std::move(wake));
    }
  }
  // An id still at 0 means the signal was already raised.
  if (id == 0) {
    wake();
    return {};
  }
  return Subscription(weak_from_this(), id);
}

void CancelSignal::unregister(std::uint64_t id) {
  std::function<void()> dropped;
  {
    std::lock_guard lock(mutex_);
    auto it = waiters_.find(id);
    if (it == waiters_.end()) return;
    dropped = std::move(it->second);
    waiters_.erase(it);
  }
  // `dropped` is destroyed here, outside the lock: its captures may run
  // clean-up of their own.
}

}  // namespace wrenfold::threads
