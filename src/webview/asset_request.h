// Which requests to the built-in asset origin get the status page.
#pragma once

#include <string_view>

namespace wrenfold::webview {

// True when `url` is the asset origin's root or its "/index.html" (any
// query or fragment): same scheme, host and port as `asset_root_url`.
// Everything else at the origin is not found.
bool is_status_page_request(std::string_view url, std::string_view asset_root_url);

}  // namespace wrenfold::webview
