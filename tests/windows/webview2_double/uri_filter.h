// The resource filters' matching: a glob over the whole normalised URI
// ('*' any run, '?' one character, '\' escapes the next), the fragment
// removed, scheme and host in lower case, an empty path written "/", the
// scheme's default port dropped.
#pragma once

#include <string>

namespace wrenfold::webview2_double {

std::wstring normalise_uri(const std::wstring& uri);
bool glob_matches(const std::wstring& pattern, const std::wstring& text);
// The origin of `uri` (scheme://host[:port]), lower case; empty when none.
std::wstring uri_origin(const std::wstring& uri);
std::wstring uri_scheme(const std::wstring& uri);

}  // namespace wrenfold::webview2_double
