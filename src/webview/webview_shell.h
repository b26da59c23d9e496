// The webview window shell: builds the one window, serves the embedded page
// at the built-in asset origin, carries commands and events between pages
// and the program, and runs the event loop.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "lib/result.h"
#include "webview/window.h"

namespace wrenfold::webview {

struct WindowSettings {
  std::string label;        // "main"
  std::string title;
  int width = 0;            // inner size, logical pixels
  int height = 0;
  bool visible = false;     // shown when created
  std::string first_path;   // path below the asset origin, e.g. "index.html"
};

struct ShellSettings {
  std::string app_id;
  WindowSettings window;
  std::string asset_html;     // the embedded status page, served at "/"
  IconImage default_icon;     // 16 x 16
  std::string data_folder;    // where the web view keeps its site data
  // Linux: the folder of the web process's navigation guard module
  // (web-process/ beside the program), which stops the top document's
  // requests to other sites before they are sent; empty: none (such a
  // navigation is then refused at its response, after its request).
  std::string web_process_folder;
};

// One command call from a page. `page_url` is the web view's current URL
// when the call is handled.
struct CommandCall {
  std::string command;
  std::string window_label;
  std::string page_url;
  // What the page passed along: null, or the object a page gave a command
  // (invoke(name, {...})); for the event commands "event:listen" {"event": NAME},
  // "event:unlisten" {"event": NAME, "id": LISTENER} and "event:emit"
  // {"event": NAME, "payload": JSON}.
  nlohmann::json arguments;
};

// Success value (any JSON) or error text, delivered to the page's promise.
using CommandResult = std::expected<nlohmann::json, std::string>;
// May be called once, from any thread.
using CommandReply = std::function<void(CommandResult)>;

struct ShellHooks {
  // Once, on the UI thread, when the event loop is ready. A failure is fatal.
  std::function<Status()> setup;
  // On the UI thread for an exit request (window closed, SIGTERM, SIGINT,
  // SIGHUP). The window is already hidden; the loop ends after it returns.
  std::function<void()> exit_requested;
  // On the UI thread for every command call from a page. The handler must
  // call `reply` exactly once, from any thread, now or later.
  std::function<void(const CommandCall&, CommandReply)> command;
  // Decides, per window label and page URL, whether a page may subscribe to
  // events. Pages that may not never receive any.
  std::function<bool(const std::string& window_label, const std::string& page_url)> may_listen;
  // Receives, on the UI thread, the web pages a page opened that belong in
  // the user's browser rather than in the window (links and new windows to
  // other origins than the application's). Empty: the backend hands them to
  // the desktop's default browser.
  std::function<void(const std::string& url)> open_in_browser;
  // Receives, on the UI thread, lines for the shell's log about what the
  // web view refused on its own that a user may miss (a page's form sent to
  // another site). Empty: standard error.
  std::function<void(const std::string& line)> log;
};

class WebviewShell {
 public:
  virtual ~WebviewShell() = default;

  // The host of the built-in asset origin (pages from it are local pages).
  virtual std::string asset_host() const = 0;
  // The URL of the asset origin's root, ending in "/".
  virtual std::string asset_root_url() const = 0;

  // The window with this label, or nullptr. Valid until the shell is gone.
  virtual Window* get_window(const std::string& label) = 0;

  // Sends an event to every page of the application (any thread).
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;

  // Runs the event loop until an exit request has been handled.
  virtual int run() = 0;

  // Clean-up before the process ends outside the event loop.
  virtual void cleanup_before_exit() = 0;
};

// Navigation policy (every backend): only the shell sends the window to the
// built-in asset origin; a navigation to it that a page started (link,
// script, form, redirect, history) is refused, in every frame. The window's
// top document stays on the asset origin or the reader origin
// (http://127.0.0.1:*); links and new windows to other http and https
// pages go to `open_in_browser`, a form the top document sends to another
// site with POST is refused (with a line to `log`), a new window on the
// reader origin loads in the main window, and everything else is refused.
// The top document's navigations to other sites are decided before their
// request leaves the web view. The web view keeps no
// disk cache (the reader's URL carries the launch token).
//
// Builds the shell and its (hidden) window. Error: why it cannot be built.
Result<std::unique_ptr<WebviewShell>> build_webview_shell(const ShellSettings& settings, ShellHooks hooks);

}  // namespace wrenfold::webview
