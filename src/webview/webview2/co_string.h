// Strings WebView2 hands out, allocated with CoTaskMemAlloc.
#pragma once

#include <windows.h>

#include <string>

namespace wrenfold::webview::webview2 {

// The UTF-8 form of `text`, which is freed. Null is the empty text.
std::string take_co_string(LPWSTR text);

}  // namespace wrenfold::webview::webview2
