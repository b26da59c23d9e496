// The shell's one window: a Win32 window filled by a WebView2 controller.
// The Window operations may be called from any thread and are carried out
// on the UI thread; the *_now members are for the UI thread itself.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "WebView2.h"
#include "webview/window.h"
#include "webview/webview_shell.h"
#include "webview/webview2/com_callback.h"
#include "webview/ui_thread.h"

namespace wrenfold::webview::webview2 {

class Webview2Window final : public Window {
 public:
  // A hidden window of the configured inner size (logical pixels, scaled to
  // the screen's DPI) and title, with the program's icon. `first_url` is
  // loaded once the web view is attached. `on_close` runs on the UI thread
  // when the user asks the window to close; the window stays until
  // destroy_now. UI thread.
  static Result<std::unique_ptr<Webview2Window>> create(std::shared_ptr<UiThread> ui, const WindowSettings& settings,
                                                        std::string first_url, std::function<void()> on_close);
  ~Webview2Window() override;
  Webview2Window(const Webview2Window&) = delete;
  Webview2Window& operator=(const Webview2Window&) = delete;

  const std::string& label() const override { return label_; }
  Status navigate(const std::string& url) override;
  Status show() override;
  Status unminimize() override;
  Status set_focus() override;
  Status set_icon(const IconImage& icon) override;
  Result<std::string> current_url() override;
  void set_title_bar_colors(std::uint32_t caption, std::uint32_t text) override;

  // UI thread only.
  HWND handle() const { return window_; }
  ICoreWebView2* web_view() const { return view_.get(); }
  // Puts the web view into the window and loads the page asked for so far.
  void attach(ComPtr<ICoreWebView2Controller> controller, ComPtr<ICoreWebView2> view);
  // The top document's URL (or the one waiting to be loaded).
  std::string url_now() const;
  void hide_now();
  // Closes the web view (its browser processes end) and destroys the
  // window; harmless when done.
  void destroy_now();

 private:
  Webview2Window(std::shared_ptr<UiThread> ui, std::string label, std::string first_url,
                 std::function<void()> on_close);
  Status on_window(std::function<Status()> work);
  Status load(const std::string& url);
  void fit_web_view();
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);

  const std::shared_ptr<UiThread> ui_;
  const std::string label_;
  const std::function<void()> on_close_;
  HWND window_ = nullptr;                     // UI thread only, like all below
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  std::string waiting_url_;                   // to load once the web view is attached
  HICON big_icon_ = nullptr;                  // the icon set_icon made
};

}  // namespace wrenfold::webview::webview2
