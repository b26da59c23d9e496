// The HTTP requests the updater sends: its User-Agent, the Accept header it
// adds, and the client options shared by the check and the download.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http/http_client.h"
#include "update/client.h"

namespace wrenfold::update {

// The updater's product token, "wrenfold-reader-updater/<version of this
// build>".
std::string updater_user_agent();

// `headers` plus "Accept: <accept>" unless one of them already is an Accept
// header (names compare without regard to case).
std::vector<std::string> with_accept_header(std::vector<std::string> headers, std::string_view accept);

// Client options for a request to the update server: the updater's
// User-Agent, `headers`, the time-outs, low-speed limit and extra trust
// anchors of `settings`, https only (request URL and every redirect),
// certificates and host names verified, the system's proxy settings (on
// Linux the proxy variables).
http::HttpOptions update_http_options(const RequestSettings& settings, std::vector<std::string> headers);

// http_get through the HTTP client of `settings` (see http::http_get);
// kNoHttpClientText (kind failed) when it has none.
Outcome<http::HttpResponse> send_get(const RequestSettings& settings, const std::string& url,
                                     const http::HttpOptions& options,
                                     const std::shared_ptr<threads::CancelSignal>& cancel,
                                     std::function<http::Step(std::string_view chunk)> on_chunk,
                                     std::function<http::Step(const http::HttpResponse& head)> on_headers,
                                     std::uint64_t max_body = 0);

}  // namespace wrenfold::update
