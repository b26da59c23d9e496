// URLs as web browsers read and write them, and the
// application/x-www-form-urlencoded format of query strings.
//
// `parse` follows the browser URL parsing rules: it trims leading and trailing
// C0 controls and spaces, drops tabs and newlines, treats backslashes as
// slashes in special URLs (http, https, ws, wss, ftp, file), resolves
// relative references against a base, parses IPv4 addresses in every number
// form browsers accept, parses and compresses IPv6 addresses, removes default
// ports, resolves "." and ".." segments (also spelled with %2e) and
// percent-encodes each component with its own set of characters. Drive
// letters in file URLs ("file:///C:/x", "C|") behave as in browsers.
//
// International domain names are converted to ASCII as browsers do (UTS #46
// processing through libidn2, non-transitional, with the bidirectional and
// joiner checks and without the hyphen, length and STD3 checks): "bücher.de"
// becomes "xn--bcher-kva.de"; a domain that fails the checks, or an "xn--"
// label that is not valid punycode of a valid label, fails with "invalid
// international domain name". Opaque hosts of non-special URLs
// ("foo://héllo/") are not domains and are kept as they are, percent-encoded.
//
// What it does not do:
// - Only UTF-8 query encoding; there is no setter API beyond the query and
//   the fragment.
// - Spaces in an opaque path are kept as typed, also before "?" or "#"
//   ("data:a b ?x" keeps its space).
//
// Input that is not valid UTF-8 is read as UTF-8 with every invalid sequence
// replaced by U+FFFD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/result.h"

namespace wrenfold::url {

struct Url {
  enum class HostKind { none, domain, ipv4, ipv6, opaque, empty };

  std::string scheme;    // lower case, without ':'
  std::string username;  // percent-encoded as serialised
  std::string password;  // percent-encoded as serialised
  // The serialised host: a lower-case ASCII domain, a dotted IPv4 address,
  // "[v6]" with the address in its compressed form, an opaque host, or "".
  // nullopt: the URL has no host.
  std::optional<std::string> host;
  HostKind host_kind = HostKind::none;
  // nullopt when absent or equal to the scheme's default port.
  std::optional<std::uint16_t> port;
  // The path segments, percent-encoded; unused when `opaque_path` is set.
  std::vector<std::string> path;
  // The whole path of a non-special URL whose path does not start with '/'
  // after the scheme ("mailto:x", "data:text/plain,hi").
  std::optional<std::string> opaque_path;
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'

  // Whether the scheme is one of http, https, ws, wss, ftp, file.
  bool is_special() const;
  // The full serialisation.
  std::string href() const;
  // The path as serialised: "/a/b", "" for no segments, or the opaque path.
  std::string pathname() const;
  // The host, or "" when there is none.
  std::string hostname() const;
  // The host followed by ":port" when there is a port; "" without a host.
  std::string host_port() const;
  // "?query" or "" when the query is absent or empty; likewise "#fragment".
  std::string search() const;
  std::string hash() const;
  // "scheme://host[:port]" for http, https, ws, wss and ftp; for blob URLs
  // whose path is an http or https URL, that URL's origin; "null" for every
  // other URL (file URLs included).
  std::string origin() const;

  // Replace the query (without '?') or the fragment (without '#'); nullopt
  // removes it. Tabs and newlines are dropped and the characters the parser
  // would encode in that component are percent-encoded; text that is already
  // percent-encoded (form-urlencoded pairs, say) stays as it is.
  void set_query(std::optional<std::string> q);
  void set_fragment(std::optional<std::string> f);
};

// Parses `input` as an absolute URL or, with `base`, as a reference relative
// to `base`. Errors: "relative URL without a base", "relative URL with an
// opaque base", "empty host", "invalid port number", "invalid IPv4 address",
// "invalid IPv6 address", "invalid domain character", "invalid host
// character", "invalid international domain name".
Result<Url> parse(std::string_view input, const Url* base = nullptr);

// The application/x-www-form-urlencoded byte serialiser: ASCII letters,
// digits and "*-._" unchanged, space as '+', every other byte as %XX with
// upper-case hexadecimal digits.
std::string form_urlencode(std::string_view bytes);

// "k=v&k2=v2", each name and value encoded by `form_urlencode`.
std::string form_urlencode_pairs(const std::vector<std::pair<std::string, std::string>>& pairs);

// Parses a query (without the leading '?') as form-urlencoded pairs: split on
// '&', skip empty pieces, split each at the first '=', turn '+' into space,
// percent-decode, and read the bytes as UTF-8 with invalid sequences
// replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> form_urldecode(std::string_view query);

// Replaces every "%XX" (two hexadecimal digits, either case) by its byte; a
// '%' not followed by two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text);

}  // namespace wrenfold::url
