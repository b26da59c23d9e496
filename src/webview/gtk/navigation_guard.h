// Applies the navigation policy to the window's web view: refuses page-made
// navigations to the built-in asset origin, keeps the window on the
// application's own pages and hands other web pages to the user's default
// browser.
//
// The engine's navigation check does not say which frame navigates. The
// top document's navigations to the web outside the application are
// stopped in the web process, by the module loaded from web-process/
// (web_process/navigation_guard_module.cc), before their request is sent;
// it tells the view, and the guard hands a link's URL to the browser and
// refuses a form's POST (a browser would get it as a GET: never replayed).
// Without the module such a navigation is still refused at its response,
// after its request went out.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <deque>
#include <string>

namespace wrenfold::webview::gtk {

class NavigationGuard {
 public:
  // `open_in_browser` receives the URLs to hand to the default browser;
  // empty: the desktop's default handler through GIO. `log` receives a line
  // for the shell's log about each navigation refused that a user may miss
  // (a form sent to another site); empty: standard error.
  NavigationGuard(std::string asset_root_url, std::function<void(const std::string&)> open_in_browser,
                  std::function<void(const std::string&)> log);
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
  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
  bool decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  // The top document's navigation to `url` with `method` that was stopped
  // (or refused at its response, `sent`): a link's page goes to the
  // browser, anything else is refused with a line in the log.
  void top_navigation_refused(const std::string& url, const std::string& method, bool sent);
  void log(const std::string& line);
  bool take_shell_load(const std::string& url);
  void open_in_browser(const std::string& url);

  const std::string asset_root_url_;
  const std::function<void(const std::string&)> open_in_browser_;
  const std::function<void(const std::string&)> log_;
  WebKitWebView* view_ = nullptr;     // UI thread only
  // One of the shell's loads: the URL asked for and as the web view spells it.
  struct ShellLoad {
    std::string url;
    std::string spelled;
  };
  std::deque<ShellLoad> shell_loads_;  // UI thread only: the shell's loads not yet decided, oldest first
};

}  // namespace wrenfold::webview::gtk
