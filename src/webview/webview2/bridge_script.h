// The page side of the script bridge in WebView2: `window.wrenfoldShell`,
// installed by a script that runs when each document is created and that
// installs nothing outside the top frame (window.top === window). It posts
// {"page": URL, "call": {...}} as a string web message to the top-level web
// view and takes the shell's answers and events from the web messages of
// webview/web_message.h.
// Call numbers start at a random point per document, so that an answer
// that reaches a later document matches none of its own calls.
#pragma once

#include <string>

namespace wrenfold::webview::webview2 {

std::wstring page_bridge_script();

}  // namespace wrenfold::webview::webview2
