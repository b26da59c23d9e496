/*
 * Stops one core by closing its input and polling for its exit, terminating it when the wait runs
 * out or the poll itself fails, and logs each step with the core's pid.
 */
#include "core/stop_core.h"

#include <string>
#include <thread>

#include "services/core_log.h"

namespace wrenfold::core {
namespace {

// `wait` as the log shows it: "10s", or "250ms" when not whole seconds.
std::string seconds_text(std::chrono::milliseconds wait) {
  const auto ms = wait.count();
  // 10000 ms gives "10s"; 1500 ms gives "1500ms".
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  return std::to_string(ms) + "ms";
}

}  // namespace

void stop_core_process(CoreRecord& record, std::chrono::milliseconds wait) {
  const std::string pid = std::to_string(record.process.pid());
  record.input.close();
  services::append_core_log("stdin closed for core pid " + pid + "; waiting up to " + seconds_text(wait));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto state = record.process.try_wait();
    // A failed poll is handled like a timeout: terminate, then wait for the process to end.
    if (!state) {
      services::append_core_log("core pid " + pid + " wait error: " + state.error() + "; killing");
      (void)record.process.terminate();
      (void)record.process.wait();
      return;
    }
    if (*state) {
      services::append_core_log("core pid " + pid + " exited: " + **state);
      return;
    }
    // A wait of zero still checks once before terminating; 10 s gives about 100 checks at
    // kStopPoll.
    if (std::chrono::steady_clock::now() >= deadline) {
      services::append_core_log("core pid " + pid + " did not exit in time; killing");
      (void)record.process.terminate();
      (void)record.process.wait();
      return;
    }
    std::this_thread::sleep_for(kStopPoll);
  }
}

}  // namespace wrenfold::core
