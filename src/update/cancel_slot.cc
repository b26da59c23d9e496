#include "update/cancel_slot.h"

#include <mutex>
#include <utility>

namespace wrenfold::update {
namespace {

std::mutex slot_lock;
std::shared_ptr<platform::CancelSignal> slot;  // guarded by slot_lock

}  // namespace

void fill_cancel_slot(std::shared_ptr<platform::CancelSignal> signal) {
  std::shared_ptr<platform::CancelSignal> previous;
  std::lock_guard guard(slot_lock);
  previous = std::exchange(slot, std::move(signal));
}

void empty_cancel_slot() {
  std::shared_ptr<platform::CancelSignal> previous;
  std::lock_guard guard(slot_lock);
  previous = std::exchange(slot, nullptr);
}

std::shared_ptr<platform::CancelSignal> cancel_slot_signal() {
  std::lock_guard guard(slot_lock);
  return slot;
}

}  // namespace wrenfold::update
