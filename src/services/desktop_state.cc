#include "services/desktop_state.h"

#include "lib/url.h"
#include "services/core_log.h"

namespace wrenfold::shell {

std::string desktop_state_url(std::string_view asset_root, std::string_view state, std::string_view message) {
  return std::string(asset_root) + "?" +
         url::form_urlencode_pairs({{"desktop_state", std::string(state)}, {"message", std::string(message)}});
}

void show_desktop_state(App& app, std::string_view state, std::string_view message) {
  platform::Window* window = app.main_window();
  if (window == nullptr) return;
  if (auto sent = window->navigate(desktop_state_url(app.shell->asset_root_url(), state, message)); !sent) {
    append_core_log("desktop state navigation FAILED: " + sent.error());
  }
  (void)window->show();
  (void)window->set_focus();
}

}  // namespace wrenfold::shell
