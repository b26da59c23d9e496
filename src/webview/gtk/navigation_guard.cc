#include "webview/gtk/navigation_guard.h"

#include <gio/gio.h>

#include <algorithm>
#include <cstdio>

#include "lib/url/url.h"
#include "webview/gtk/web_process/guard_message.h"
#include "webview/navigation_policy.h"

namespace wrenfold::webview::gtk {
namespace {

using webview::NavigationRequest;
using webview::NavigationTarget;
using webview::NavigationVerdict;

std::string request_uri(WebKitURIRequest* request) {
  const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

std::string request_method(WebKitURIRequest* request) {
  const gchar* method = request ? webkit_uri_request_get_http_method(request) : nullptr;
  return method ? method : "GET";
}

// What the log names of a URL: its origin (a path or query may carry a
// page's data).
std::string origin_of(const std::string& url) {
  auto parsed = url::parse(url);
  return parsed ? parsed->origin() : "an unreadable URL";
}

}  // namespace

NavigationGuard::NavigationGuard(std::string asset_root_url, std::function<void(const std::string&)> open_in_browser,
                                 std::function<void(const std::string&)> log)
    : asset_root_url_(std::move(asset_root_url)), open_in_browser_(std::move(open_in_browser)), log_(std::move(log)) {}

NavigationGuard::~NavigationGuard() { detach(); }

void NavigationGuard::attach(WebKitWebView* view) {
  detach();
  view_ = view;
  g_signal_connect(view, "decide-policy", G_CALLBACK(&NavigationGuard::on_decide_policy), this);
  g_signal_connect(view, "create", G_CALLBACK(&NavigationGuard::on_create), this);
  g_signal_connect(view, "user-message-received", G_CALLBACK(&NavigationGuard::on_user_message), this);
}

void NavigationGuard::detach() {
  if (view_) g_signal_handlers_disconnect_by_data(view_, this);
  view_ = nullptr;
}

void NavigationGuard::expect_shell_load(const std::string& url) { shell_loads_.push_back({url, {}}); }

void NavigationGuard::expect_shell_load_spelled(const std::string& spelled) {
  if (!shell_loads_.empty()) shell_loads_.back().spelled = spelled;
}

bool NavigationGuard::take_shell_load(const std::string& url) {
  auto load = std::find_if(shell_loads_.begin(), shell_loads_.end(),
                           [&](const ShellLoad& l) { return l.url == url || (!l.spelled.empty() && l.spelled == url); });
  if (load == shell_loads_.end()) return false;
  // One load of the shell's is one pass: a page asking for the same URL
  // later is a page-made navigation again. Loads asked for before it were
  // replaced by it before the engine got to them.
  shell_loads_.erase(shell_loads_.begin(), std::next(load));
  return true;
}

gboolean NavigationGuard::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer self) {
  return static_cast<NavigationGuard*>(self)->decide(decision, type) ? TRUE : FALSE;
}

bool NavigationGuard::decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      // The engine does not say here which frame navigates: the asset
      // origin is refused in every frame unless the shell is loading it;
      // the top document's requests to other sites are stopped in the web
      // process before they are sent (on_user_message).
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      std::string url = request_uri(webkit_navigation_action_get_request(action));
      bool by_shell = !webkit_navigation_action_is_redirect(action) && take_shell_load(url);
      if (by_shell) {
        webkit_policy_decision_use(decision);
        return true;
      }
      auto verdict = webview::decide_navigation(NavigationRequest{url, NavigationTarget::subframe, false},
                                                asset_root_url_);
      if (verdict == NavigationVerdict::refuse) {
        webkit_policy_decision_ignore(decision);
        return true;
      }
      return false;  // the engine's default: load it
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      std::string url = request_uri(webkit_navigation_action_get_request(action));
      auto verdict =
          webview::decide_navigation(NavigationRequest{url, NavigationTarget::new_window, false}, asset_root_url_);
      webkit_policy_decision_ignore(decision);
      if (verdict == NavigationVerdict::open_in_browser) {
        open_in_browser(url);
      } else if (verdict == NavigationVerdict::load_in_window && view_) {
        webkit_web_view_load_uri(view_, url.c_str());
      }
      return true;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response_decision)) return false;
      std::string url = request_uri(webkit_response_policy_decision_get_request(response_decision));
      if (WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision)) {
        if (const gchar* final_uri = webkit_uri_response_get_uri(response)) url = final_uri;
      }
      // The asset origin's page got here through the navigation check.
      if (webview::is_asset_origin(url, asset_root_url_)) return false;
      auto verdict =
          webview::decide_navigation(NavigationRequest{url, NavigationTarget::main_frame, false}, asset_root_url_);
      if (verdict == NavigationVerdict::allow) return false;
      webkit_policy_decision_ignore(decision);
      // Other schemes than the web's end here. A web page does only when
      // the web process's guard did not stop its request.
      if (verdict == NavigationVerdict::open_in_browser) {
        top_navigation_refused(url, request_method(webkit_response_policy_decision_get_request(response_decision)),
                               true);
      }
      return true;
    }
    default:
      return false;
  }
}

GtkWidget* NavigationGuard::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
  auto* guard = static_cast<NavigationGuard*>(self);
  std::string url = request_uri(webkit_navigation_action_get_request(action));
  auto verdict =
      webview::decide_navigation(NavigationRequest{url, NavigationTarget::new_window, false}, guard->asset_root_url_);
  if (verdict == NavigationVerdict::open_in_browser) {
    guard->open_in_browser(url);
  } else if (verdict == NavigationVerdict::load_in_window && guard->view_) {
    webkit_web_view_load_uri(guard->view_, url.c_str());
  }
  return nullptr;  // the shell has one window
}

gboolean NavigationGuard::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer self) {
  if (g_strcmp0(webkit_user_message_get_name(message), web_process::kTopNavigationStopped) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (!parameters || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ss)"))) return TRUE;
  const gchar* url = nullptr;
  const gchar* method = nullptr;
  g_variant_get(parameters, "(&s&s)", &url, &method);
  static_cast<NavigationGuard*>(self)->top_navigation_refused(url, method, false);
  return TRUE;
}

void NavigationGuard::top_navigation_refused(const std::string& url, const std::string& method, bool sent) {
  // Judged again here: the web process says where, the policy says what.
  auto verdict =
      webview::decide_navigation(NavigationRequest{url, NavigationTarget::main_frame, false}, asset_root_url_);
  if (verdict != NavigationVerdict::open_in_browser) return;
  if (sent) {
    log("the window's navigation guard did not stop a page's " + method + " to " + origin_of(url) +
        " before it was sent (is its module " + web_process::kNavigationGuardModuleFile +
        " installed?); refused at its response");
  }
  // A link or a script's navigation is a GET the browser can make as well;
  // a form's POST it would get as a GET of its URL, which is not what the
  // page sent: refused, with a line for the user's log.
  if (method == "GET") {
    open_in_browser(url);
    return;
  }
  log("refused a page's form sent with " + method + " to " + origin_of(url) + " in the window (another site): " +
      (sent ? "" : "not sent, and ") + "not handed to the browser");
}

void NavigationGuard::log(const std::string& line) {
  if (log_) {
    log_(line);
    return;
  }
  std::fprintf(stderr, "%s\n", line.c_str());
}

void NavigationGuard::open_in_browser(const std::string& url) {
  if (open_in_browser_) {
    open_in_browser_(url);
    return;
  }
  g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, nullptr, nullptr);
}

}  // namespace wrenfold::webview::gtk
