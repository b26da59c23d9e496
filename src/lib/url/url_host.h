// Host parsing for the URL parser: domains, IPv4 and IPv6 addresses, and the
// opaque hosts of non-special URLs.
#pragma once

#include <string>
#include <string_view>

#include "lib/result.h"
#include "lib/url/url.h"

namespace wrenfold::url::detail {

struct Host {
  std::string serialised;
  Url::HostKind kind = Url::HostKind::none;
};

// Parses the host text as it appears in the URL (still percent-encoded).
// `opaque` is set for non-special URLs, whose hosts are not domains.
Result<Host> parse_host(std::string_view input, bool opaque);

}  // namespace wrenfold::url::detail
