// The resource filters' matching: a glob over the whole normalised URI
// ('*' any run, '?' one character, '\' escapes the next), the fragment
// removed, scheme and host in lower case, an empty path written "/", the
// scheme's default port dropped.
// (And the engine's canonical spelling of URIs, for the variant that
// reports them so.)
#pragma once

#include <string>

namespace wrenfold::webview2_double {

std::wstring normalise_uri(const std::wstring& uri);
// Percent-encoding as a canonicalising engine writes it: the hexadecimal
// digits in upper case, an encoded unreserved character (ALPHA, DIGIT,
// '-', '.', '_', '~') decoded; a '%' without two hexadecimal digits kept.
std::wstring normalise_percent_encoding(const std::wstring& text);
bool glob_matches(const std::wstring& pattern, const std::wstring& text);
// The origin of `uri` (scheme://host[:port]), lower case; empty when none.
std::wstring uri_origin(const std::wstring& uri);
std::wstring uri_scheme(const std::wstring& uri);

}  // namespace wrenfold::webview2_double
