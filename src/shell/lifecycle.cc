#include "shell/lifecycle.h"

#include "resources.h"

namespace wrenfold::shell {
namespace {

constexpr std::uint32_t kCaptionColor = 0x00EEF5F6;      // #F6F5EE
constexpr std::uint32_t kCaptionTextColor = 0x00404D30;  // #304D40

webview::IconImage window_icon() {
  webview::IconImage icon{64, 64, {}};
  icon.rgba.assign(resources::icon_64_rgba.begin(), resources::icon_64_rgba.end());
  return icon;
}

}  // namespace

Status style_main_window(services::ShellAccess& shell) {
  Status styled;
  shell.with_main_window([&](webview::Window& window) {
    styled = window.set_icon(window_icon());
    if (styled) window.set_title_bar_colors(kCaptionColor, kCaptionTextColor);
  });
  return styled;
}

void bring_main_window_forward(services::ShellAccess& shell, const webview::Activation& activation) {
  shell.with_main_window([&activation](webview::Window& window) {
    // Showing, restoring and focusing in one request, so that the desktop
    // sees the later start's activation with the focus request.
    if (window.present(activation)) return;
    // A backend that cannot present asks for the three steps one by one.
    (void)window.show();
    (void)window.unminimize();
    (void)window.set_focus();
  });
}

}  // namespace wrenfold::shell
