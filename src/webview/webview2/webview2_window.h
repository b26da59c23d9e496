// The shell's one window: a Win32 window filled by a WebView2 controller.
// The Window seam brings its operations to the UI thread; the *_now
// members are for the UI thread itself.
//
// The window owns the controller from the moment the engine hands it over
// (adopt), so that every tear-down path closes it; the first page is
// loaded only when the shell says the web view is ready (start_loading).
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "WebView2.h"
#include "webview/window.h"
#include "webview/webview_shell.h"
#include "webview/webview2/com_callback.h"
#include "webview/webview2/navigation_guard.h"
#include "webview/ui_thread.h"

namespace wrenfold::webview::webview2 {

class Webview2Window final : public Window {
 public:
  // A hidden window of the configured inner size (logical pixels, scaled to
  // the screen's DPI) and title, with the program's icon. `first_url` is
  // loaded once the web view is ready. `on_close` runs on the UI thread
  // when the user asks the window to close (false) or the session ends
  // (true: the process does not live past the message); the window stays
  // until destroy_now. `guard` applies the navigation policy
  // and is told of the window's own loads. UI thread.
  static Result<std::unique_ptr<Webview2Window>> create(std::shared_ptr<UiThread> ui, const WindowSettings& settings,
                                                        std::string first_url, std::function<void(bool session_ends)> on_close,
                                                        std::shared_ptr<NavigationGuard> guard = nullptr);
  ~Webview2Window() override;
  Webview2Window(const Webview2Window&) = delete;
  Webview2Window& operator=(const Webview2Window&) = delete;

  // UI thread only.
  HWND handle() const { return window_; }
  ICoreWebView2* web_view() const { return view_.get(); }
  // Takes the engine's controller and web view (owned from here on; the
  // developer tools off, sized to the window and shown). Error: a step the
  // web view refused.
  Status adopt(ComPtr<ICoreWebView2Controller> controller, ComPtr<ICoreWebView2> view);
  // The web view is ready: loads the page asked for so far. Error: the
  // engine refused the navigation.
  Status start_loading();
  // Closes the controller (its handlers go with it; not when the engine
  // closed it itself: a browser process that ended) and forgets the web
  // view; the window stays. The page asked for last is loaded again by the
  // next start_loading.
  void release_engine(bool close = true);
  // Reloads the top document (after its renderer process ended).
  Status reload_now();
  // The top document's URL (or the one waiting to be loaded).
  std::string url_now() const;
  // The last URL the shell loaded (or asked to load) in the window.
  const std::string& last_shell_url() const { return last_shell_url_; }
  void hide_now();
  // Closes the web view (its browser processes end) and destroys the
  // window; harmless when done.
  void destroy_now();
  // Any thread: lets go of the engine's objects and the window without a
  // call into them (they belong to the UI thread); for a destruction away
  // from it at the end of the process.
  void abandon();

 private:
  Webview2Window(std::shared_ptr<UiThread> ui, std::string label, std::string first_url,
                 std::function<void(bool session_ends)> on_close, std::shared_ptr<NavigationGuard> guard);
  bool is_open_impl() const override { return window_ != nullptr; }
  Status navigate_impl(const std::string& url) override;
  // Shows the window in its current state: a maximised (or minimised)
  // window stays so.
  Status show_impl() override;
  Status unminimize_impl() override;
  Status set_focus_impl() override;
  Status set_icon_impl(const IconImage& icon) override;
  Result<std::string> current_url_impl() override;
  void set_title_bar_colors_impl(std::uint32_t caption, std::uint32_t text) override;
  // Shows the window, restores it when minimised (to maximised when it was
  // maximised before) and brings it to the front with the focus. A later
  // start handed the right to take the foreground (AllowSetForegroundWindow);
  // the activation of X11 and Wayland has no Windows meaning.
  Status present_impl(const Activation& activation) override;
  Result<PixelSize> inner_size_impl() override;
  Result<PixelSize> outer_size_impl() override;
  Result<PixelPosition> inner_position_impl() override;
  Result<PixelPosition> outer_position_impl() override;
  Result<WindowState> state_impl() override;
  Result<std::string> title_impl() override;
  Result<double> scale_factor_impl() override;
  Result<std::vector<MonitorInfo>> monitors_impl() override;
  Result<std::optional<MonitorInfo>> current_monitor_impl() override;
  Status toggle_maximize_impl() override;
  // Opening turns the developer tools on (AreDevToolsEnabled: the keyboard
  // shortcut and the context menu) and opens their window; when the window
  // cannot be opened, the setting is turned back off. WebView2 has no call
  // that closes that window and tells nobody when the user closes it:
  // closing turns the setting off and, when their window had been opened,
  // answers that the user has to close it. The engine applies a setting
  // from the next top-level navigation on, so the page shown keeps the
  // tools it was loaded with; the answers say so. devtools_open() tells
  // whether this window opened the tools' window, as far as it can know:
  // from a successful opening until the web view is replaced.
  Status set_devtools_open_impl(bool open) override;
  Result<bool> devtools_open_impl() override;

  Status load(const std::string& url);
  Status open_devtools_now(ICoreWebView2Settings* settings);
  Status close_devtools_now(ICoreWebView2Settings* settings);
  // The web view over the window's client area (the engine's answer).
  HRESULT fit_web_view();
  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  LRESULT handle_message(UINT message, WPARAM wparam, LPARAM lparam);

  const std::function<void(bool session_ends)> on_close_;
  const std::shared_ptr<NavigationGuard> guard_;
  HWND window_ = nullptr;                     // UI thread only, like all below
  ComPtr<ICoreWebView2Controller> controller_;
  ComPtr<ICoreWebView2> view_;
  bool loading_ = false;                      // start_loading has run for this web view
  std::string waiting_url_;                   // to load once the web view is ready
  std::string last_shell_url_;
  bool devtools_setting_ = false;             // AreDevToolsEnabled as last set
  bool devtools_window_opened_ = false;       // OpenDevToolsWindow succeeded on this web view
  HICON big_icon_ = nullptr;                  // the icon set_icon made
};

}  // namespace wrenfold::webview::webview2
