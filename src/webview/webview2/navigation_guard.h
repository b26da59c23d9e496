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
// moment gets only what the shell is showing anyway. A page's navigation
// that starts and ends while shell loads are noted has replaced them (the
// engine drops a load that a later navigation overtook, with or without
// its NavigationStarting): its NavigationCompleted uses those notes up, so
// that a load that never started lets no later page navigation through.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "WebView2.h"
#include "lib/result.h"
#include "webview/navigation_policy.h"
#include "webview/ui_thread.h"
#include "webview/webview2/com_callback.h"

namespace wrenfold::webview::webview2 {

// The shell's own top-document loads not yet seen starting, oldest first.
class ShellLoads {
 public:
  // Every note made before mark() is older than every note made after it.
  using Mark = std::uint64_t;
  void expect(const std::string& url);
  Mark mark() const { return next_; }
  // The notes made before `mark` (loads another navigation replaced).
  void drop_before(Mark mark);
  // A load that did not start after all (Navigate failed).
  void forget(const std::string& url);
  // True when `engine_uri` (as NavigationStarting gives it) is one of the
  // expected loads: that one and the older ones are used up.
  bool take(const std::string& engine_uri);
  void clear() { loads_.clear(); }
  bool empty() const { return loads_.empty(); }
  std::size_t size() const { return loads_.size(); }

 private:
  struct Load {
    std::string url;
    Mark serial;
  };
  std::deque<Load> loads_;
  Mark next_ = 0;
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
  // UI thread: removes the handlers (unless the engine has dropped them
  // itself: a browser process that ended).
  void detach(bool remove_handlers = true);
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
  HRESULT on_completed(ICoreWebView2NavigationCompletedEventArgs* args);
  HRESULT on_new_window(ICoreWebView2NewWindowRequestedEventArgs* args);
  void hand_to_browser(const std::string& url);

  const std::shared_ptr<UiThread> ui_;
  const std::string asset_root_url_;
  const std::function<void(const std::string&)> open_in_browser_;
  ComPtr<ICoreWebView2> view_;  // UI thread only, like all below
  EventRegistrationToken navigation_token_{};
  EventRegistrationToken frame_token_{};
  EventRegistrationToken new_window_token_{};
  EventRegistrationToken completed_token_{};
  bool navigation_registered_ = false;
  bool completed_registered_ = false;
  bool frame_registered_ = false;
  bool new_window_registered_ = false;
  ShellLoads shell_loads_;
  // Pages' top-level navigations under way: their id, and the shell loads
  // noted when they started.
  std::deque<std::pair<UINT64, ShellLoads::Mark>> page_navigations_;
};

}  // namespace wrenfold::webview::webview2
