// Applies the navigation policy (webview/navigation_policy.h) to a WebView2
// web view, as the GTK engine does to WebKit's:
// - NavigationStarting (the top document, every navigation and redirect)
//   and FrameNavigationStarting (frames inside the page) cancel what the
//   policy refuses; only the shell's own Navigate calls reach the built-in
//   asset origin;
// - NewWindowRequested is always handled (the runtime never opens a popup
//   window): the reader origin loads in the main window, other web pages
//   and mailto: go to the default browser, the rest is refused.
// Links and redirects of the top document to other http(s) pages are
// cancelled and handed to the default browser.
//
// Telling the shell's loads apart: NavigationStarting says nothing about
// who started a navigation (IsUserInitiated is about user gestures, and a
// page's script is no user). The shell notes each URL it hands to Navigate
// before the call; the first NavigationStarting (not a redirect) for that
// URL, as the engine spells it, is the shell's load and uses the note up,
// with every older note (those loads were replaced before they started).
// A page that asks for the very URL the shell is loading at the same
// moment gets only what the shell is showing anyway.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "WebView2.h"
#include "lib/result.h"
#include "webview/navigation_policy.h"
#include "webview/ui_thread.h"
#include "webview/webview2/com_callback.h"

namespace wrenfold::webview::webview2 {

// The shell's own top-document loads not yet seen starting, oldest first.
class ShellLoads {
 public:
  void expect(const std::string& url);
  // A load that did not start after all (Navigate failed).
  void forget(const std::string& url);
  // True when `engine_uri` (as NavigationStarting gives it) is one of the
  // expected loads: that one and the older ones are used up.
  bool take(const std::string& engine_uri);
  void clear() { loads_.clear(); }
  bool empty() const { return loads_.empty(); }

 private:
  std::deque<std::string> loads_;
};

class NavigationGuard : public std::enable_shared_from_this<NavigationGuard> {
 public:
  // `open_in_browser` receives the URLs for the default browser (on the UI
  // thread, after the engine's handler has returned); empty: ShellExecuteW
  // "open".
  NavigationGuard(std::shared_ptr<UiThread> ui, std::string asset_root_url,
                  std::function<void(const std::string&)> open_in_browser);
  ~NavigationGuard();
  NavigationGuard(const NavigationGuard&) = delete;
  NavigationGuard& operator=(const NavigationGuard&) = delete;

  // UI thread: watches `view` until detach(). Error: a registration the web
  // view refused (with what was registered removed again).
  Status attach(ICoreWebView2* view);
  // UI thread: removes the handlers.
  void detach();
  // Any thread, without an engine call: forgets the web view (whose
  // handlers stay with it); for a destruction away from the UI thread.
  void abandon();

  // UI thread: the shell is about to Navigate to `url` / that failed.
  void expect_shell_load(const std::string& url) { shell_loads_.expect(url); }
  void forget_shell_load(const std::string& url) { shell_loads_.forget(url); }
  void forget_shell_loads() { shell_loads_.clear(); }

  // The decisions, also for the tests.
  NavigationVerdict judge_top(const std::string& uri, bool redirected);
  NavigationVerdict judge_frame(const std::string& uri) const;
  NavigationVerdict judge_new_window(const std::string& uri) const;

 private:
  HRESULT on_navigation(ICoreWebView2NavigationStartingEventArgs* args, bool frame);
  HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
  void hand_to_browser(const std::string& url);

  const std::shared_ptr<UiThread> ui_;
  const std::string asset_root_url_;
  const std::function<void(const std::string&)> open_in_browser_;
  ComPtr<ICoreWebView2> view_;  // UI thread only, like all below
  EventRegistrationToken navigation_token_{};
  EventRegistrationToken frame_token_{};
  EventRegistrationToken new_window_token_{};
  bool navigation_registered_ = false;
  bool frame_registered_ = false;
  bool new_window_registered_ = false;
  ShellLoads shell_loads_;
};

}  // namespace wrenfold::webview::webview2
