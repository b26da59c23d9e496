// The shell's one window: a GtkWindow filled by a WebKitWebView. The
// Window operations may be called from any thread and are carried out on
// the UI thread; the *_now members are for the UI thread itself.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "platform/linux/webview/ui_thread.h"
#include "platform/window.h"

namespace wrenfold::platform::gtk {

class WebviewWindow final : public Window {
 public:
  // Takes over `window` (a toplevel holding `view`). UI thread.
  WebviewWindow(std::shared_ptr<UiThread> ui, std::string label, GtkWidget* window, WebKitWebView* view);
  ~WebviewWindow() override;
  WebviewWindow(const WebviewWindow&) = delete;
  WebviewWindow& operator=(const WebviewWindow&) = delete;

  const std::string& label() const override { return label_; }
  Status navigate(const std::string& url) override;
  Status show() override;
  Status unminimize() override;
  Status set_focus() override;
  Status set_icon(const IconImage& icon) override;
  Result<std::string> current_url() override;

  // UI thread only.
  GtkWindow* gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
  WebKitWebView* web_view() const { return view_; }
  std::string url_now() const;
  void hide_now();
  // Hides and destroys the window and its web view; harmless when done.
  void destroy_now();

 private:
  // Runs `work` on the UI thread while the window exists.
  Status on_window(std::function<Status()> work);

  const std::shared_ptr<UiThread> ui_;
  const std::string label_;
  GtkWidget* window_ = nullptr;   // UI thread only
  WebKitWebView* view_ = nullptr; // UI thread only
};

}  // namespace wrenfold::platform::gtk
