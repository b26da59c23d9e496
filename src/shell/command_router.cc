/*
 * Dispatches page calls in a fixed order: look up the name, check the access rules using the asset
 * origin read from ShellAccess at call time, refuse arguments where the command declared none, and
 * only then hand the call and its reply to the handler.
 */
#include "shell/command_router.h"

#include "lib/url/url.h"

namespace wrenfold::shell {

void CommandRouter::add(const CommandDeclaration& declared, CommandHandler handler) {
  commands_[declared.name] = Registered{declared.rules.arguments, std::move(handler)};
}

bool CommandRouter::allowed(const std::string& window_label, const std::string& page_url,
                            std::string_view command) const {
  auto root = url::parse(shell_.asset_root_url());
  // Before ShellAccess::open() the root URL is empty and does not parse, so every call is refused
  // until the shell is open.
  if (!root || !root->host) return false;
  return is_call_allowed(rules_, AssetOrigin{root->scheme, *root->host, root->port}, window_label, page_url, command);
}

bool CommandRouter::may_listen(const std::string& window_label, const std::string& page_url) const {
  return allowed(window_label, page_url, kEventListen);
}

void CommandRouter::handle(const webview::CommandCall& call, webview::CommandReply reply) const {
  const std::string& name = call.command;
  auto command = commands_.find(name);
  if (command == commands_.end()) {
    reply(std::unexpected("command " + name + " not found"));
    return;
  }
  if (!allowed(call.window_label, call.page_url, name)) {
    reply(std::unexpected("command " + name + " not allowed on this page"));
    return;
  }
  // Null and empty values (an empty object or array) pass; anything else, such as {"x":1} or 5, is
  // refused for a command declared ArgumentRule::none.
  if (command->second.arguments == ArgumentRule::none && !call.arguments.is_null() && !call.arguments.empty()) {
    reply(std::unexpected("command " + name + " takes no arguments"));
    return;
  }
  command->second.handler(call, std::move(reply));
}

}  // namespace wrenfold::shell
