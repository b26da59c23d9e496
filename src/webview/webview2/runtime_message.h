// What the user is told when the web view cannot exist: no WebView2 Runtime
// for this user, or a broken installation. Both wait until the user has
// dismissed them.
#pragma once

#include <string>

namespace wrenfold::webview::webview2 {

inline constexpr const wchar_t* kRuntimeDownloadUrl = L"https://developer.microsoft.com/microsoft-edge/webview2/";

// `title` is the window's title.
void tell_runtime_missing(const std::string& title);
// The runtime found is too old for what the window needs (a private
// profile that keeps nothing on disk): the user is asked to update it.
void tell_runtime_too_old(const std::string& title);
// `detail` names what is missing, for the user's report.
void tell_installation_broken(const std::string& title, const std::string& detail);

}  // namespace wrenfold::webview::webview2
