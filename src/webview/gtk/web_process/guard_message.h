// What the web process's navigation guard (navigation_guard_module.cc) and
// the window's NavigationGuard say to each other. Plain names only: the two
// sides build against different WebKitGTK headers.
#pragma once

namespace wrenfold::webview::gtk::web_process {

// The module's file, in the folder the shell is given for it
// (ShellSettings::web_process_folder, web-process/ beside the program; the
// build names both). WebKitGTK loads every module in that folder into each
// web process it starts, so the folder holds this one only.
inline constexpr const char* kNavigationGuardModuleFile = "libwrenfold-navigation-guard.so";

// Web process -> view: the guard stopped a request for the top document
// before it was sent. Parameters "(ss)": the URL and the HTTP method.
inline constexpr const char* kTopNavigationStopped = "wrenfold.top-navigation-stopped";
// What such a request is turned into: answered inside the web process, and
// refused at its response by the window.
inline constexpr const char* kStoppedRequestUri = "data:text/plain,";

}  // namespace wrenfold::webview::gtk::web_process
