// Applies the navigation policy to the window's web view: refuses page-made
// navigations to the built-in asset origin, keeps the window on the
// application's own pages and hands other web pages to the user's default
// browser.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <deque>
#include <string>

namespace wrenfold::webview::gtk {

class NavigationGuard {
 public:
  // `open_in_browser` receives the URLs to hand to the default browser;
  // empty: the desktop's default handler through GIO.
  NavigationGuard(std::string asset_root_url, std::function<void(const std::string&)> open_in_browser);
  ~NavigationGuard();
  NavigationGuard(const NavigationGuard&) = delete;
  NavigationGuard& operator=(const NavigationGuard&) = delete;

  // UI thread: watches `view`'s navigations until detach().
  void attach(WebKitWebView* view);
  void detach();

  // UI thread: the shell loads `url` into the main frame now. Call before
  // asking the web view to load it.
  void expect_shell_load(const std::string& url);
  // UI thread: the same URL as the web view spells it, once it has it.
  void expect_shell_load_spelled(const std::string& spelled);

 private:
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  bool decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  bool take_shell_load(const std::string& url);
  void open_in_browser(const std::string& url);

  const std::string asset_root_url_;
  const std::function<void(const std::string&)> open_in_browser_;
  WebKitWebView* view_ = nullptr;     // UI thread only
  // One of the shell's loads: the URL asked for and as the web view spells it.
  struct ShellLoad {
    std::string url;
    std::string spelled;
  };
  std::deque<ShellLoad> shell_loads_;  // UI thread only: the shell's loads not yet decided, oldest first
};

}  // namespace wrenfold::webview::gtk
