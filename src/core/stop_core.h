// Stopping the reader core politely, and the restart command.
#pragma once

#include <chrono>

#include "lib/result.h"
#include "shell/app.h"

namespace wrenfold::core {

inline constexpr std::chrono::seconds kStopWait{10};
inline constexpr std::chrono::milliseconds kStopPoll{100};

// Closes the recorded core's standard input, waits up to `wait` for it to
// exit (asking every 100 ms), then terminates it. Returns at once when no
// core is recorded. Sets the stop-requested flag first.
void stop_core(std::chrono::milliseconds wait = kStopWait);

// The restart_core command: only for the status page. Stops the core and
// launches a new one. Success value "restarting".
Result<std::string> restart_core(shell::App& app, const std::string& page_url,
                                 std::chrono::milliseconds wait = kStopWait);

}  // namespace wrenfold::core
