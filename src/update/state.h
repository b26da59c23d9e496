// The update state the composition root owns: what an update run leaves for
// the commands and for the core's supervision to read.
#pragma once

#include <atomic>

#include "lib/threads/cancel_slot.h"
#include "update/progress.h"

namespace wrenfold::update {

struct UpdateState {
  // True while an update run is active; claimed with one exchange.
  std::atomic<bool> running{false};
  // True from just before the update run stops the core for installation
  // until the installation fails; the end of the core's output is then
  // expected.
  std::atomic<bool> installing{false};
  threads::CancelSlot cancel_slot;
  LastProgress last_progress;
};

}  // namespace wrenfold::update
