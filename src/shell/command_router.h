// The command router: takes each call from a page, checks it against the
// access rules and hands it to the command registered under its name.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "webview/webview_shell.h"
#include "services/shell_access.h"
#include "shell/access_rules.h"

namespace wrenfold::shell {

// Runs one call. It must call `reply` exactly once: at once, or later from
// any thread.
using CommandHandler = std::function<void(const webview::CommandCall& call, webview::CommandReply reply)>;

class CommandRouter {
 public:
  CommandRouter(std::vector<AccessRule> rules, services::ShellAccess& shell)
      : rules_(std::move(rules)), shell_(shell) {}

  // Registers `handler` under the declared name, with the declared argument
  // rule (the declared pages reach the router as the access rules made of
  // the same declarations); a later registration of the same name replaces
  // it. Register before the window shell is built.
  void add(const CommandDeclaration& declared, CommandHandler handler);

  // Called by the window shell, on its event-loop thread, for every call
  // from a page: an unknown name or a call the access rules refuse is
  // answered here, everything else goes to its handler on this thread.
  void handle(const webview::CommandCall& call, webview::CommandReply reply) const;

  // Whether a page may subscribe to events (and so receive them).
  bool may_listen(const std::string& window_label, const std::string& page_url) const;

 private:
  bool allowed(const std::string& window_label, const std::string& page_url, std::string_view command) const;

  const std::vector<AccessRule> rules_;
  services::ShellAccess& shell_;
  struct Registered {
    ArgumentRule arguments;
    CommandHandler handler;
  };
  std::map<std::string, Registered, std::less<>> commands_;
};

}  // namespace wrenfold::shell
