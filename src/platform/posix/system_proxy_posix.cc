#include "platform/system_proxy.h"

namespace wrenfold::platform {

// The proxy variables are the system's setting here; the HTTP client reads
// them itself.
std::optional<std::string> system_proxy_for(const std::string&) { return std::nullopt; }

}  // namespace wrenfold::platform
