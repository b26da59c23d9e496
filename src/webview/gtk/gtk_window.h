// The shell's one window: a GtkWindow filled by a WebKitWebView. The
// Window operations may be called from any thread and are carried out on
// the UI thread; the *_now members are for the UI thread itself.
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

  const std::string& label() const override { return label_; }
  Status navigate(const std::string& url) override;
  Status show() override;
  Status unminimize() override;
  Status set_focus() override;
  Status set_icon(const IconImage& icon) override;
  Result<std::string> current_url() override;
  Status present(const Activation& activation) override;
  Result<PixelSize> inner_size() override;
  Result<PixelSize> outer_size() override;
  Result<PixelPosition> inner_position() override;
  Result<PixelPosition> outer_position() override;
  Result<WindowState> state() override;
  Result<std::string> title() override;
  Result<double> scale_factor() override;
  Result<std::vector<MonitorInfo>> monitors() override;
  Result<std::optional<MonitorInfo>> current_monitor() override;
  Status toggle_maximize() override;
  Status set_devtools_open(bool open) override;
  Result<bool> devtools_open() override;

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
  // Runs `work` on the UI thread while the window exists.
  Status on_window(std::function<Status()> work);
  template <class T>
  Result<T> query(std::function<Result<T>()> work);

  const std::shared_ptr<UiThread> ui_;
  const std::string label_;
  GtkWidget* window_ = nullptr;   // UI thread only
  WebKitWebView* view_ = nullptr; // UI thread only
  bool devtools_open_ = false;     // UI thread only
  bool devtools_used_ = false;     // UI thread only: the tools have been opened
  NavigationGuard guard_;          // UI thread only
};

template <class T>
Result<T> GtkWebviewWindow::query(std::function<Result<T>()> work) {
  return ui_->call<T>([this, &work]() -> Result<T> {
    if (!window_) return fail("the window has been closed");
    return work();
  });
}

}  // namespace wrenfold::webview::gtk
