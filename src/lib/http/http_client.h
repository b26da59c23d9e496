// HTTP GET over TLS with certificate checks, redirects, cancellation and a
// streamed or collected body.
//
// http_get is the transfer itself (libcurl and its TLS library): a library
// of its own, which the programs that make requests link or load (on Linux
// the shell loads it with the updater's module when an update first runs,
// see updater_module.h). Everything else declared here comes with the
// portable library and transfers nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/threads/cancel_signal.h"
#include "lib/error.h"
#include "lib/result.h"

namespace wrenfold::http {

// The error text of a request ended by its CancelSignal (kind cancelled).
inline constexpr std::string_view kCancelledText = "cancelled";

// The error text of a body longer than the request's `max_body` (kind
// too_large).
inline constexpr std::string_view kBodyTooLargeText = "response body too large";

// The error text of a redirect from https to a location whose scheme is not
// https.
inline constexpr std::string_view kInsecureRedirectText =
    "redirect refused: the new location does not use https";

// The error text of a request URL whose scheme is not https while
// `https_only` is on.
inline constexpr std::string_view kInsecureUrlText = "request refused: the URL does not use https";

// What a transfer callback answers: go on, or end the request with this
// error (its kind and text are the request's result).
using Step = std::expected<void, Error>;

struct HttpOptions {
  // Sent as the User-Agent header when not empty.
  std::string user_agent;
  // Extra request headers, each "Name: value".
  std::vector<std::string> headers;
  // PEM text of trust anchors to accept in addition to the system's; may be
  // empty.
  std::string extra_ca_pem;
  // Limit for the whole request, redirects included; none by default.
  std::optional<std::chrono::milliseconds> timeout;
  // Limit for making each connection, the TLS handshake included.
  std::chrono::milliseconds connect_timeout{30'000};
  // A transfer slower than `low_speed_bytes` per second for
  // `low_speed_time` ends with kind timed_out, while it waits for the answer
  // as well as during the body. 0 bytes: no such limit.
  std::uint32_t low_speed_bytes = 1024;
  std::chrono::seconds low_speed_time{60};
  // Only https for the request URL and for every redirect. Off: the request
  // URL may be http or https, and once a request is on https none of its
  // redirects may leave it.
  bool https_only = true;
  // Redirects followed before the request fails.
  long max_redirects = 10;
  // The system's proxy settings for the request URL: the proxy's URL, an
  // empty text for a direct connection, or nothing to keep the proxy
  // variables (see system_proxy.h). Not set: the variables alone.
  std::function<std::optional<std::string>(const std::string& url)> proxy_for;
};

struct HttpResponse {
  // Status code of the final response (after redirects).
  long status = 0;
  // The server's reason phrase, or the standard phrase for `status` when
  // the status line has none (HTTP/2, or a bare "HTTP/1.1 200").
  std::string reason;
  // Raw value of the final response's Content-Length header, blanks around
  // it removed; see parse_content_length().
  std::optional<std::string> content_length_header;
  // The final response's headers as (name, value), blanks around the value
  // removed, in the order received.
  std::vector<std::pair<std::string, std::string>> headers;
  // The value of the first header named `name` (compared without regard to
  // case), or nothing.
  std::optional<std::string_view> header(std::string_view name) const;
  // The body, when no chunk callback took it.
  std::string body;
};

// Sends GET to `url` and waits for the whole answer.
//
// - Certificates and host names are always verified, against the system's
//   trust store plus `extra_ca_pem`.
// - The proxy comes from `proxy_for` when it names one (or a direct
//   connection), else from the environment (http_proxy, https_proxy,
//   all_proxy, no_proxy).
// - Redirects are followed up to `max_redirects`.
// - `on_headers` is called once with the final response's status and
//   headers before its first body chunk (or at the end for an empty body);
//   an error it returns ends the request with that error before any of the
//   body is taken.
// - Each body chunk goes to `on_chunk` in the order and sizes received; an
//   error it returns ends the request with that error. Without `on_chunk`
//   the body is collected in HttpResponse::body.
// - `max_body` (0: no limit) bounds the body's size: more ends the request
//   with kBodyTooLargeText (kind too_large).
// - Raising `cancel` ends the request at once with kCancelledText (kind
//   cancelled), also while the server sends nothing.
// - No connection within `connect_timeout`, or a transfer below the low
//   speed for its time: the transport's text, kind timed_out.
// Other errors (kind failed): the transport's text (for example a refused
// connection, a certificate the trust store does not vouch for, a
// connection closed in the middle of the body).
Outcome<HttpResponse> http_get(const std::string& url, const HttpOptions& options,
                               const std::shared_ptr<threads::CancelSignal>& cancel = {},
                               std::function<Step(std::string_view chunk)> on_chunk = {},
                               std::function<Step(const HttpResponse& head)> on_headers = {},
                               std::uint64_t max_body = 0);

// An operation with http_get's parameters: how a caller is handed the HTTP
// client without linking it.
using GetFunction = std::function<Outcome<HttpResponse>(
    const std::string& url, const HttpOptions& options, const std::shared_ptr<threads::CancelSignal>& cancel,
    std::function<Step(std::string_view chunk)> on_chunk, std::function<Step(const HttpResponse& head)> on_headers,
    std::uint64_t max_body)>;

// Whether two header names are the same, compared without regard to ASCII
// case.
bool header_name_equals(std::string_view a, std::string_view b);

// The value of a Content-Length header when it holds only visible ASCII and
// reads as an unsigned 64-bit decimal: an optional leading "+", then one or
// more digits, no overflow. Anything else: nothing.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// The standard reason phrase of an HTTP status code ("Not Found" for 404),
// or an empty text for a code without one.
std::string_view standard_reason_phrase(long status);

}  // namespace wrenfold::http
