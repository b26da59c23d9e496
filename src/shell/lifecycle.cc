#include "shell/lifecycle.h"

#include <cstring>
#include <thread>

#include "core/launch_core.h"
#include "core/stop_core.h"
#include "platform/folders.h"
#include "resources.h"
#include "update/startup_check.h"

namespace wrenfold::shell {
namespace {

constexpr std::uint32_t kCaptionColor = 0x00EEF5F6;      // #F6F5EE
constexpr std::uint32_t kCaptionTextColor = 0x00404D30;  // #304D40

platform::IconImage window_icon() {
  platform::IconImage icon{64, 64, {}};
  icon.rgba.assign(resources::icon_64_rgba.begin(), resources::icon_64_rgba.end());
  return icon;
}

}  // namespace

Status setup_hook(App& app) {
  if (platform::Window* window = app.main_window()) {
    if (auto applied = window->set_icon(window_icon()); !applied) return fail(applied.error());
    window->set_title_bar_colors(kCaptionColor, kCaptionTextColor);
  }
  std::thread([&app] { core::setup_launch(app); }).detach();
  if (platform::environment_variable(kAutoUpdateVariable)) {
    std::thread([&app] { update::startup_update_check(app); }).detach();
  }
  return {};
}

void exit_requested() { core::stop_core(); }

void bring_main_window_forward(App& app, const platform::Activation& activation) {
  platform::Window* window = app.main_window();
  if (window == nullptr) return;
  // Showing, restoring and focusing in one request, so that the desktop
  // sees the later start's activation with the focus request.
  if (window->present(activation)) return;
  // A backend that cannot present asks for the three steps one by one.
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

}  // namespace wrenfold::shell
