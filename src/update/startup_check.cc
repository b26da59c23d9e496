/*
 * Runs one delayed update check that is logged and runs off the caller's thread.
 * start_startup_update_check starts a detached thread. That thread sleeps, spawns run_update on
 * the context's task runner, blocks on the future and writes the outcome, or the error text, to
 * the core log.
 */
#include "update/startup_check.h"

#include <thread>

#include "services/core_log.h"
#include "update/run_update.h"

namespace wrenfold::update {
namespace {

constexpr const char* kFailedPrefix = "auto update check failed: ";

}  // namespace

void startup_update_check(UpdateContext& context, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  services::append_core_log("auto update check (test hook) starting");
  auto task = context.tasks.spawn([&context] { return run_update(context); });
  Result<std::string> result = fail("the update run was dropped at exit");
  try {
    result = task.get();
  } catch (const std::future_error&) {
    return;  // the runner was stopped before the run began
  }
  if (result) {
    services::append_core_log("auto update check: " + *result);
  } else {
    services::append_core_log(kFailedPrefix + result.error());
  }
}

Status start_startup_update_check(UpdateContext& context, threads::StartDetached start_thread,
                                  std::chrono::milliseconds delay) {
  // The lambda copies `delay` but holds `context` by reference, so the context must outlive the
  // thread.
  Status started = start_thread([&context, delay] { startup_update_check(context, delay); });
  if (!started) {
    std::string text = "cannot start its thread: " + started.error();
    services::append_core_log(kFailedPrefix + text);
    return fail(std::move(text));
  }
  return {};
}

}  // namespace wrenfold::update
