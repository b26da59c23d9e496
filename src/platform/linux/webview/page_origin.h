// Comparing the origins (scheme, host, port) of two page URLs.
#pragma once

#include <string>

namespace wrenfold::platform::gtk {

// True when both URLs parse, both have a host, and scheme, host and port
// agree. URLs without a host (about:, data:, file:) never match.
bool same_origin(const std::string& a, const std::string& b);

}  // namespace wrenfold::platform::gtk
