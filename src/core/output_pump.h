// The two threads that copy a core's output into the core log. The stdout
// pump first waits for the READY line and sends the window to the reader
// page; afterwards it treats the end of output as the end of the core.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/core_origin.h"
#include "platform/process.h"
#include "services/shell_access.h"

namespace wrenfold::core {

inline constexpr std::chrono::seconds kReadyLimit{60};

// What the stdout pump reads and changes besides the core log.
struct PumpContext {
  services::ShellAccess& shell;
  CoreOrigin& origin;
  // Whether a stop was requested: the end of output is expected then.
  const std::atomic<bool>& stop_requested;
  // Whether an update is installing: the end of output is expected then too.
  std::function<bool()> update_installing;
};

// Runs on the calling thread until standard error ends or fails.
void run_stderr_pump(std::string token, platform::ReadPipe errors);

// Runs on the calling thread until standard output ends, fails, or the
// READY handshake ends the pump. `ready_limit` counts from the call.
void run_stdout_pump(const PumpContext& context, std::string token, platform::ReadPipe output,
                     std::uint32_t pid, std::chrono::milliseconds ready_limit = kReadyLimit);

}  // namespace wrenfold::core
