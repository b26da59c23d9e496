// Comparing the origins (scheme, host, port) of two page URLs, as the web
// view backends judge where a bridge call comes from.
#pragma once

#include <string>

namespace wrenfold::webview {

// True when both URLs parse, both have a non-empty host, and scheme, host
// and port agree (a default port counts as absent). URLs without a host
// (about:, data:, file:) never match.
bool same_origin(const std::string& a, const std::string& b);

}  // namespace wrenfold::webview
