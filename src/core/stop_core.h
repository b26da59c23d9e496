// Stopping one reader core politely: its standard input closed, a wait for
// it to end, then termination.
#pragma once

#include <chrono>

#include "core/core_slot.h"

namespace wrenfold::core {

inline constexpr std::chrono::seconds kStopWait{10};
inline constexpr std::chrono::milliseconds kStopPoll{100};

// Closes the core's standard input, waits up to `wait` for it to exit
// (asking every 100 ms), then terminates it; logs each step.
void stop_core_process(CoreRecord& record, std::chrono::milliseconds wait);

}  // namespace wrenfold::core
