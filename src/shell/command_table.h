// The shell's command table: every command a page may call, by name, the
// pages that may call it, and where each one runs. A new command is one
// more declaration in command_declarations and its handler in
// register_commands; the access rules follow from the declarations.
#pragma once

#include "core/core_supervisor.h"
#include "services/shell_access.h"
#include "shell/command_router.h"
#include "shell/shell_config.h"
#include "update/update_context.h"

namespace wrenfold::shell {

// What the commands act on; all owned by the composition root.
struct CommandTargets {
  const ShellConfig& config;
  services::ShellAccess& shell;
  core::CoreSupervisor& core;
  update::UpdateContext& update;
};

// Every command a page may call, with its rules: the page commands, the
// event commands and the default set.
const std::vector<CommandDeclaration>& command_declarations();

// The access rules of the shell's configuration: those the declarations
// make (access_rules_for).
std::vector<AccessRule> default_access_rules();

// app_version, update_status and cancel_update answer on the event-loop
// thread; restart_core checks its caller there and stops and launches on
// the core supervisor's thread, so that an exit request is never held up
// behind it; check_update runs on the update task runner. The event
// commands event:listen, event:unlisten and event:emit are routed here too.
void register_commands(CommandRouter& router, const CommandTargets& targets);

}  // namespace wrenfold::shell
