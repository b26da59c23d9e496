// The shell's one window: a GtkWindow filled by a WebKitWebView. The
// Window seam brings its operations to the UI thread; the *_now members
// are for the UI thread itself.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "webview/gtk/navigation_guard.h"
#include "webview/ui_thread.h"
#include "webview/window.h"

namespace wrenfold::webview::gtk {

class GtkWebviewWindow final : public Window {
 public:
  // Takes over `window` (a toplevel holding `view`) and guards the view's
  // navigations (see NavigationGuard). UI thread.
  GtkWebviewWindow(std::shared_ptr<UiThread> ui, std::string label, GtkWidget* window, WebKitWebView* view,
                   std::string asset_root_url, std::function<void(const std::string&)> open_in_browser,
                   std::function<void(const std::string&)> log);
  ~GtkWebviewWindow() override;
  GtkWebviewWindow(const GtkWebviewWindow&) = delete;
  GtkWebviewWindow& operator=(const GtkWebviewWindow&) = delete;

  // UI thread only.
  GtkWindow* gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
  WebKitWebView* web_view() const { return view_; }
  std::string url_now() const;
  // The shell's own load of `url` into the web view.
  void load_now(const std::string& url);
  void hide_now();
  // Hides and destroys the window and its web view; harmless when done.
  void destroy_now();

 private:
  bool is_open_impl() const override { return window_ != nullptr; }
  Status navigate_impl(const std::string& url) override;
  Status show_impl() override;
  Status unminimize_impl() override;
  Status set_focus_impl() override;
  Status set_icon_impl(const IconImage& icon) override;
  Result<std::string> current_url_impl() override { return url_now(); }
  // GTK draws the title bar from the theme.
  void set_title_bar_colors_impl(std::uint32_t, std::uint32_t) override {}
  Status present_impl(const Activation& activation) override;
  Status toggle_maximize_impl() override;
  Status set_devtools_open_impl(bool open) override;
  Result<bool> devtools_open_impl() override { return devtools_open_; }

  // The queries (window_queries.cc). Geometry in physical pixels: GDK's
  // logical sizes times the window's scale factor; before the window is
  // realised, the size and position GTK was asked for.
  Result<PixelSize> inner_size_impl() override;
  Result<PixelSize> outer_size_impl() override;
  Result<PixelPosition> inner_position_impl() override;
  Result<PixelPosition> outer_position_impl() override;
  // From the GDK window's state flags.
  Result<WindowState> state_impl() override;
  Result<std::string> title_impl() override;
  Result<double> scale_factor_impl() override;
  // The primary monitor first; GDK's monitor model as the name.
  Result<std::vector<MonitorInfo>> monitors_impl() override;
  Result<std::optional<MonitorInfo>> current_monitor_impl() override;

  GtkWidget* window_ = nullptr;   // UI thread only
  WebKitWebView* view_ = nullptr; // UI thread only
  bool devtools_open_ = false;     // UI thread only
  bool devtools_used_ = false;     // UI thread only: the tools have been opened
  NavigationGuard guard_;          // UI thread only
};

}  // namespace wrenfold::webview::gtk
