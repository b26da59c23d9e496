/*
 * Reads the restart hand-off option and, when it is given, holds start-up in short passes until
 * the named predecessor is gone or the limit passes. Every outcome is logged to the core log, and
 * none of them is an error.
 */
#include "shell/restart_handoff.h"

#include <algorithm>
#include <thread>

#include "platform/process.h"
#include "services/core_log.h"

namespace wrenfold::shell {

std::optional<std::uint32_t> wait_for_pid_option(const std::vector<std::string>& args) {
  auto option = std::find(args.begin(), args.end(), "--wait-for-pid");
  if (option == args.end() || std::next(option) == args.end()) return std::nullopt;
  std::string_view value = *std::next(option);
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t pid = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    pid = pid * 10 + static_cast<std::uint64_t>(c - '0');
    // The check runs after each digit, so pid stays below 2^32 before the next multiply and the
    // uint64 cannot overflow; "4294967296" is refused at its last digit.
    if (pid > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(pid);
}

void restart_handoff(std::uint32_t pid, std::chrono::milliseconds limit) {
  services::append_core_log("restart hand-off: waiting for predecessor pid " + std::to_string(pid));
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The deadline is checked only at the start of a pass, so the wait can overrun the limit by up
    // to one pass of about 400 ms.
    if (std::chrono::steady_clock::now() >= deadline) {
      services::append_core_log("restart hand-off: timed out waiting for predecessor");
      return;
    }
    auto waiter = platform::ProcessWaiter::open(pid);
    // A new waiter is opened on each pass.
    if (!waiter || waiter->wait_for_exit(kHandoffPass)) break;
    std::this_thread::sleep_for(kHandoffPass);
  }
  services::append_core_log("restart hand-off: predecessor exited");
}

}  // namespace wrenfold::shell
