/*
 * Builds the status page URL from a desktop state and a message, and sends the main window there
 * through ShellAccess, so it can be called from any thread and is skipped once the shell is gone.
 */
#include "services/desktop_state.h"

#include "lib/url/url.h"
#include "services/core_log.h"

namespace wrenfold::services {

std::string desktop_state_url(std::string_view asset_root, std::string_view state, std::string_view message) {
  return std::string(asset_root) + "?" +
         url::form_urlencode_pairs({{"desktop_state", std::string(state)}, {"message", std::string(message)}});
}

void show_desktop_state(ShellAccess& shell, std::string_view state, std::string_view message) {
  const std::string url = desktop_state_url(shell.asset_root_url(), state, message);
  // The lambda runs before with_main_window returns, so capturing `url` by reference stays valid.
  shell.with_main_window([&](webview::Window& window) {
    if (auto sent = window.navigate(url); !sent) {
      append_core_log("desktop state navigation FAILED: " + sent.error());
    }
    (void)window.show();
    (void)window.set_focus();
  });
}

}  // namespace wrenfold::services
