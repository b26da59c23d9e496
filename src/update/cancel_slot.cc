/*
 * Keeps the current download's cancel signal behind a mutex, so any thread can replace, clear or
 * read it.
 */
#include "update/cancel_slot.h"

#include <utility>

namespace wrenfold::update {

void CancelSlot::fill(std::shared_ptr<threads::CancelSignal> signal) {
  // The old signal is declared before the guard, so it is released after the lock is freed.
  std::shared_ptr<threads::CancelSignal> previous;
  std::lock_guard guard(lock_);
  previous = std::exchange(signal_, std::move(signal));
}

void CancelSlot::empty() {
  std::shared_ptr<threads::CancelSignal> previous;
  std::lock_guard guard(lock_);
  previous = std::exchange(signal_, nullptr);
}

std::shared_ptr<threads::CancelSignal> CancelSlot::signal() const {
  std::lock_guard guard(lock_);
  return signal_;
}

}  // namespace wrenfold::update
