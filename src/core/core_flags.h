// Process-wide flags that tell the stdout pump whether the end of a core's
// output was expected.
#pragma once

#include <atomic>

namespace wrenfold::core {

// Set by stop_core first thing; cleared by restart_core and by the update
// run after their stop. After the stop at exit it stays set.
std::atomic<bool>& stop_requested();

}  // namespace wrenfold::core
