// The two threads that copy a core's output into the core log. The stdout
// pump first waits for the READY line and sends the window to the reader
// page; afterwards it treats the end of output as the end of the core.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/process.h"
#include "shell/app.h"

namespace wrenfold::core {

inline constexpr std::chrono::seconds kReadyLimit{60};

// Runs on the calling thread until standard error ends or fails.
void run_stderr_pump(std::string token, platform::ReadPipe errors);

// Runs on the calling thread until standard output ends, fails, or the
// READY handshake ends the pump. `ready_limit` counts from the call.
void run_stdout_pump(shell::App& app, std::string token, platform::ReadPipe output, std::uint32_t pid,
                     std::chrono::milliseconds ready_limit = kReadyLimit);

}  // namespace wrenfold::core
