// The shell's default command set for local pages: read-only queries about
// the window and its web view, the application's identity, the user's
// folders, maximising and the developer tools. The access rules give it to
// the status page only; docs/page-api.md lists each command with its
// arguments and result.
#pragma once

#include <string_view>

#include "webview/webview_shell.h"
#include "services/shell_access.h"
#include "shell/command_router.h"
#include "shell/shell_config.h"

namespace wrenfold::shell {

// What the default set reads and acts on; owned by the composition root.
struct DefaultCommandTargets {
  const ShellConfig& config;
  services::ShellAccess& shell;
};

// Every command of the default set: for the status page only, each
// checking its own arguments.
const std::vector<CommandDeclaration>& default_command_declarations();

// Runs one command of the default set for `call` (which the access rules
// have allowed), on any thread. Arguments are checked strictly: null or an
// object with only the command's own fields, each of its type; a wrong one
// is answered with an error text naming the command and the field.
webview::CommandResult run_default_command(const DefaultCommandTargets& targets, const webview::CommandCall& call);

// Registers every command of the default set with `router`; each answers at
// once on the thread the router calls it on (the event loop's).
void register_default_commands(CommandRouter& router, const DefaultCommandTargets& targets);

}  // namespace wrenfold::shell
