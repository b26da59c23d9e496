// The built-in asset origin: a custom URI scheme served by the shell itself,
// answering the embedded page at its root and 404 for everything else.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace wrenfold::webview::gtk {

inline constexpr const char* kAssetScheme = "wrenfold";
inline constexpr const char* kAssetHost = "localhost";
inline constexpr const char* kAssetRootUrl = "wrenfold://localhost/";

// Registers the scheme with `context` (serving `html` at "/" and
// "/index.html") and makes it behave like a normal secure origin.
void register_asset_origin(WebKitWebContext* context, const std::string& html);

}  // namespace wrenfold::webview::gtk
