// Where a navigation in the shell's window may go. Only the shell itself
// sends the window to the built-in asset origin; pages stay on the reader's
// origin and the built-in one, and everything else a page opens goes to the
// user's default browser.
#pragma once

#include <string>

namespace wrenfold::webview {

enum class NavigationTarget {
  main_frame,  // the window's top document
  subframe,    // a frame inside the page
  new_window,  // a link with a target, or window.open
};

struct NavigationRequest {
  std::string url;            // where the navigation goes
  NavigationTarget target = NavigationTarget::main_frame;
  bool started_by_shell = false;  // the shell asked for exactly this load
};

enum class NavigationVerdict {
  allow,            // load it where it was asked for
  load_in_window,   // a new window for a page of the application: load it in the main window
  open_in_browser,  // hand the URL to the user's default browser, load nothing
  refuse,           // load nothing
};

// Decides one navigation. `asset_root_url` is the built-in asset origin's
// root ("wrenfold://localhost/"). Pages of the application are the asset
// origin and the reader origin pattern (http, host 127.0.0.1, any port).
// - The shell's own loads of the main frame always go ahead.
// - To the asset origin (or, for a scheme of the shell's own, that scheme
//   under any host): every
//   page-started navigation (link, script, form, redirect, history) is
//   refused, in any frame.
// - Main frame, by a page: the reader origin stays in the window; http and
//   https elsewhere open in the browser; other schemes are refused (a blank
//   page is allowed).
// - Subframes: anything but the asset origin loads as usual.
// - New windows: the reader origin loads in the main window; http, https
//   and mailto open in the browser; the rest is refused.
NavigationVerdict decide_navigation(const NavigationRequest& request, const std::string& asset_root_url);

// Whether `url` is on the same origin (scheme, host, port) as `asset_root_url`.
bool is_asset_origin(const std::string& url, const std::string& asset_root_url);

}  // namespace wrenfold::webview
