// Process-wide update flags read outside the update run.
#pragma once

#include <atomic>

namespace wrenfold::update {

// True while an update run is active; claimed with one exchange.
std::atomic<bool>& update_running();

// True from just before the update run stops the core for installation
// until the installation fails; the end of the core's output is then
// expected.
std::atomic<bool>& update_installing();

}  // namespace wrenfold::update
