// The cancel slot: the cancel signal of the download in progress, if any.
#pragma once

#include <memory>

#include "lib/cancel_signal.h"

namespace wrenfold::update {

// Puts `signal` in the slot; a signal held before is dropped from it.
void fill_cancel_slot(std::shared_ptr<platform::CancelSignal> signal);
// Empties the slot.
void empty_cancel_slot();
// A shared reference to the signal in the slot, or nullptr.
std::shared_ptr<platform::CancelSignal> cancel_slot_signal();

}  // namespace wrenfold::update
