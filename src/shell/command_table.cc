/*
 * Lists every page-callable command with its page scopes and argument rule, derives the access
 * rules from that list, and binds each name to its handler. The declarations are built once and
 * shared. Handlers fetch their own declaration by name, so a name must be in the list before it is
 * registered. Synchronous commands are wrapped by answer_now, while the others keep the reply and
 * answer it later from another thread.
 */
#include "shell/command_table.h"

#include <algorithm>

#include "core/core_supervisor.h"
#include "shell/default_commands.h"
#include "update/commands.h"

namespace wrenfold::shell {
namespace {

template <class T>
webview::CommandResult to_command_result(Result<T> result) {
  if (!result) return std::unexpected(result.error());
  return nlohmann::json(std::move(*result));
}

// A command that answers at once on the event-loop thread.
template <class F>
CommandHandler answer_now(F command) {
  return [command = std::move(command)](const webview::CommandCall& call, webview::CommandReply reply) {
    reply(to_command_result(command(call)));
  };
}

// The declaration of `name` in the table; every handler registered below
// has one.
const CommandDeclaration& declared(std::string_view name) {
  const auto& all = command_declarations();
  // The find result is dereferenced without a check, so `name` must be declared.
  return *std::ranges::find(all, name, &CommandDeclaration::name);
}

}  // namespace

const std::vector<CommandDeclaration>& command_declarations() {
  // Built on the first call only; later calls return the same vector.
  static const std::vector<CommandDeclaration> declarations = [] {
    const std::vector<PageScope> both{PageScope::local, PageScope::reader};
    const std::vector<PageScope> local{PageScope::local};
    // {both} or {local} fills only CommandRules::pages and leaves the argument rule at none, so
    // the router refuses any arguments to these five commands.
    std::vector<CommandDeclaration> all{
        {"app_version", {both}},
        {"restart_core", {local}},
        {"check_update", {both}},
        {"update_status", {both}},
        {"cancel_update", {both}},
        {kEventListen, {both, ArgumentRule::checked_by_command}},
        {kEventUnlisten, {both, ArgumentRule::checked_by_command}},
        {kEventEmit, {local, ArgumentRule::checked_by_command}},
    };
    // The default set is appended after the page and event commands, and all of it is local-only.
    for (const CommandDeclaration& command : default_command_declarations()) all.push_back(command);
    return all;
  }();
  return declarations;
}

std::vector<AccessRule> default_access_rules() { return access_rules_for(command_declarations()); }

void register_commands(CommandRouter& router, const CommandTargets& targets) {
  using webview::CommandCall;
  using webview::CommandReply;
  // Handlers capture references to the targets' objects, which must outlive the router.
  router.add(declared("app_version"), answer_now([&config = targets.config](const CommandCall&) -> Result<std::string> {
               return config.identity.version;
             }));
  router.add(declared("restart_core"), [&core = targets.core](const CommandCall& call, CommandReply reply) {
    // `reply` is copied into the callback, which the supervisor calls later; the handler itself
    // returns before then.
    core.restart_core_later(call.page_url, [reply](Result<std::string> result) {
      reply(to_command_result(std::move(result)));
    });
  });
  router.add(declared("check_update"), [&update = targets.update](const CommandCall& call, CommandReply reply) {
    update::check_update(update, call.page_url, [reply](Result<std::string> result) {
      reply(to_command_result(std::move(result)));
    });
  });
  router.add(declared("update_status"), answer_now([&update = targets.update](const CommandCall& call) {
               return update::update_status(update, call.page_url);
             }));
  router.add(declared("cancel_update"), answer_now([&update = targets.update](const CommandCall& call) {
               return update::cancel_update(update, call.page_url);
             }));

  // The default set for local pages: each runs on the event-loop thread,
  // where the window lives.
  register_default_commands(router, DefaultCommandTargets{targets.config, targets.shell});

  // Listen and unlisten only acknowledge with null once the router has let them through.
  auto subscription = [](const CommandCall&, CommandReply reply) { reply(nlohmann::json(nullptr)); };
  router.add(declared(kEventListen), subscription);
  router.add(declared(kEventUnlisten), subscription);
  router.add(declared(kEventEmit), [&shell = targets.shell](const CommandCall& call, CommandReply reply) {
    // value() is reached only for an object, and the reference binds to a temporary whose lifetime
    // this declaration extends.
    const auto& event =
        call.arguments.is_object() ? call.arguments.value("event", nlohmann::json()) : nlohmann::json();
    if (!event.is_string()) {
      reply(std::unexpected(std::string("event:emit needs an event name")));
      return;
    }
    // A missing payload is sent as null: {"event":"ready"} emits "ready" with a null payload.
    shell.emit(event.get<std::string>(), call.arguments.value("payload", nlohmann::json()));
    reply(nlohmann::json(nullptr));
  });
}

}  // namespace wrenfold::shell
