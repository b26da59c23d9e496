// Reading the proxy lists of the Windows Internet settings (internal to the
// Windows backend; tests use it).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wrenfold::platform::windows {

// The proxy for a URL of `scheme` ("https", "http") from a proxy list as the
// Internet settings keep it: either one "host:port" for every scheme, or
// entries "scheme=host:port" separated by ';' or blanks. The entry of the
// scheme wins over an entry without one. The result is a proxy URL
// ("http://host:port" unless the entry names its own scheme), or nothing
// when no entry applies.
std::optional<std::string> proxy_from_list(std::string_view list, std::string_view scheme);

// Whether `host` is on a bypass list ("<local>" for host names without a
// dot, "*" wildcards, entries separated by ';' or blanks; case does not
// matter; an entry's scheme and port are ignored).
bool bypasses_proxy(std::string_view bypass_list, std::string_view host);

}  // namespace wrenfold::platform::windows
