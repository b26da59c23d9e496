// The proxy the operating system's own settings name for a URL.
#pragma once

#include <optional>
#include <string>

namespace wrenfold::platform {

// What the system's proxy settings say for `url`:
// - nothing: the system names no proxy; the HTTP client's own defaults
//   apply (on Linux the proxy variables, which the HTTP client reads);
// - an empty text: connect directly (the host is on the bypass list);
// - otherwise the proxy's URL, such as "http://proxy.example:8080".
// Windows reads the user's Internet settings (including an auto-config
// script); Linux has no system-wide setting beyond the variables.
std::optional<std::string> system_proxy_for(const std::string& url);

}  // namespace wrenfold::platform
