#include "update/startup_check.h"

#include <thread>

#include "shell/core_log.h"

namespace wrenfold::update {

void startup_update_check(shell::App& app, std::chrono::milliseconds delay) {
  (void)app;
  std::this_thread::sleep_for(delay);
  shell::append_core_log("auto update check (test hook) starting");
}

}  // namespace wrenfold::update
