// The restart hand-off: a new instance started with --wait-for-pid waits
// for the old one to end before it goes on.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace wrenfold::shell {

inline constexpr std::chrono::seconds kHandoffLimit{20};
inline constexpr std::chrono::milliseconds kHandoffPass{200};

// The process id after the first "--wait-for-pid" of `args` (program path
// first): an optional "+" and decimal digits up to 4294967295. Nothing
// when the option is absent, has no value, or its value is invalid.
std::optional<std::uint32_t> wait_for_pid_option(const std::vector<std::string>& args);

// Waits up to `limit` for process `pid` to end, asking in passes of a
// 200 ms wait and a 200 ms sleep. A process that cannot be opened counts as
// ended. Logs each step.
void restart_handoff(std::uint32_t pid, std::chrono::milliseconds limit = kHandoffLimit);

}  // namespace wrenfold::shell
