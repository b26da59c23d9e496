// The composition root: the one object that owns everything with a lifetime
// in the program, builds it in order and takes it down in reverse.
//
// Built in this order (and shut down in the reverse one):
//   0. the access to the window shell (closed until the shell is built;
//      the single-instance callback reaches the window through it)
//   1. the single-instance guard (a later start is turned away before
//      anything else is built)
//   2. the shell configuration
//   3. the update state
//   4. the core supervisor
//   5. the updater module's loader (Linux; nothing is loaded until an
//      update sends its first request), the update task runner and the
//      update context
//   6. the command router with the command table
//   7. the window shell, whose event loop then runs
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/updater_module_loader.h"
#include "app/supervisor_core_control.h"
#include "core/core_supervisor.h"
#include "lib/threads/serial_worker.h"
#include "platform/single_instance.h"
#include "webview/webview_shell.h"
#include "services/shell_access.h"
#include "shell/command_router.h"
#include "shell/shell_config.h"
#include "lib/threads/task_runner.h"
#include "update/context.h"
#include "update/steps.h"
#include "update/state.h"

namespace wrenfold::app {

class CompositionRoot {
 public:
  explicit CompositionRoot(std::vector<std::string> args) : args_(std::move(args)) {}
  CompositionRoot(const CompositionRoot&) = delete;
  CompositionRoot& operator=(const CompositionRoot&) = delete;

  // Builds everything, runs the event loop and shuts down. The exit code.
  int run();

 private:
  // Step 1; an exit code when this start ends here (handed to the running
  // instance, or no instance could be claimed).
  std::optional<int> claim_instance();
  // Steps 2 to 7; an exit code when start-up stops.
  std::optional<int> build();
  // The window shell's hooks.
  Status on_setup();
  void on_exit_requested();
  // Everything built, in reverse order. Only the window shell is destroyed
  // here: the rest stays for the threads that may still be reading it
  // while the process ends (output pumps of a core whose output outlives
  // it, an update transfer blocked in the network).
  void shut_down();

  const std::vector<std::string> args_;
  std::filesystem::path shell_folder_;

  services::ShellAccess shell_access_;
  // Brings the window forward for later starts, off the listener's thread.
  threads::SerialWorker window_requests_;
  std::unique_ptr<platform::SingleInstanceGuard> instance_;
  std::optional<shell::ShellConfig> config_;
  update::UpdateState update_state_;
  std::optional<core::CoreSupervisor> core_;
  std::optional<SupervisorCoreControl> core_control_;
  // Stays loaded until the process ends: a transfer may still run in it.
  std::optional<UpdaterModuleLoader> updater_module_;
  std::optional<update::UpdateSetup> update_setup_;
  std::optional<threads::TaskRunner> tasks_;
  std::optional<update::UpdateContext> update_;
  std::optional<shell::CommandRouter> router_;
  std::unique_ptr<webview::WebviewShell> window_shell_;
};

}  // namespace wrenfold::app
