// Comparing the origins of two URLs as tuples: scheme, host and port, the
// way the web platform compares them - for every scheme, including the
// shell's own asset scheme, whose URLs the URL Standard gives an opaque
// origin.
#pragma once

#include <string_view>

#include "lib/url/url.h"

namespace wrenfold::url {

// True when both have a non-empty host and scheme, host and port agree
// (a port equal to the scheme's default counts as absent).
bool same_origin(const Url& a, const Url& b);

// The same for two URL texts; false when either does not parse.
bool same_origin(std::string_view a, std::string_view b);

}  // namespace wrenfold::url
