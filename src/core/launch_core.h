// Starting the reader core under the shell's supervision.
#pragma once

#include <chrono>

#include "core/output_pump.h"
#include "lib/result.h"
#include "shell/app.h"

namespace wrenfold::core {

// Opens the core log, finds the core, starts it with a fresh launch token
// on its standard input, starts both output pumps and records the core in
// the core slot. Logs only "spawning core: {}"; shows nothing.
Status launch_core(shell::App& app, std::chrono::milliseconds ready_limit = kReadyLimit);

// The set-up launch: one launch_core; a failure is logged and shown on the
// status page.
void setup_launch(shell::App& app);

}  // namespace wrenfold::core
