// The cancel slot: the cancel signal of the download in progress, if any.
#pragma once

#include <memory>
#include <mutex>

#include "lib/threads/cancel_signal.h"

namespace wrenfold::threads {

class CancelSlot {
 public:
  // Puts `signal` in the slot; a signal held before is dropped from it.
  void fill(std::shared_ptr<CancelSignal> signal);
  // Empties the slot.
  void empty();
  // A shared reference to the signal in the slot, or nullptr.
  std::shared_ptr<CancelSignal> signal() const;

 private:
  mutable std::mutex lock_;  // guards signal_
  std::shared_ptr<CancelSignal> signal_;
};

}  // namespace wrenfold::threads
