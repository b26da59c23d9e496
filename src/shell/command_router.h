// The command table: routes each call from a page through the access rules
// to its command, on the thread where that command runs.
#pragma once

#include <string>

#include "platform/webview_shell.h"
#include "shell/app.h"
#include "shell/serial_worker.h"

namespace wrenfold::shell {

class CommandRouter {
 public:
  explicit CommandRouter(App& app) : app_(app) {}

  // Called by the window shell for every call from a page.
  void handle(const platform::CommandCall& call, platform::CommandReply reply);

  // Whether a page may subscribe to events (and so receive them).
  bool may_listen(const std::string& window_label, const std::string& page_url) const;

 private:
  bool allowed(const std::string& window_label, const std::string& page_url, std::string_view command) const;

  App& app_;
  // The thread that delivers the synchronous commands, in order, so that a
  // restart waiting for a core never blocks the event loop.
  SerialWorker commands_;
};

}  // namespace wrenfold::shell
