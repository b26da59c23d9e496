/*
 * Holds one shared signal behind a mutex, so one thread can fill or empty the slot while another
 * takes a reference in order to raise it.
 */
#include "lib/threads/cancel_slot.h"

#include <utility>

namespace wrenfold::threads {

void CancelSlot::fill(std::shared_ptr<CancelSignal> signal) {
  // Declared before the guard, so the old signal is released after the lock is; its last reference
  // may go here.
  std::shared_ptr<CancelSignal> previous;
  std::lock_guard guard(lock_);
  previous = std::exchange(signal_, std::move(signal));
}

void CancelSlot::empty() {
  std::shared_ptr<CancelSignal> previous;
  std::lock_guard guard(lock_);
  previous = std::exchange(signal_, nullptr);
}

std::shared_ptr<CancelSignal> CancelSlot::signal() const {
  std::lock_guard guard(lock_);
  return signal_;
}

}  // namespace wrenfold::threads
