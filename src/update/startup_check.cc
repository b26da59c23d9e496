#include "update/startup_check.h"

#include <thread>

#include "services/core_log.h"
#include "update/run_update.h"
#include "update/task_runner.h"

namespace wrenfold::update {

void startup_update_check(shell::App& app, std::chrono::milliseconds delay) {
  std::this_thread::sleep_for(delay);
  shell::append_core_log("auto update check (test hook) starting");
  auto result = TaskRunner::shared().spawn([&app] { return run_update(app); }).get();
  if (result) {
    shell::append_core_log("auto update check: " + *result);
  } else {
    shell::append_core_log("auto update check failed: " + result.error());
  }
}

}  // namespace wrenfold::update
