/*
 * Assembles the HTTP options every updater request uses (user agent, headers, CA, time-outs, proxy
 * lookup) and sends GETs through the client function held in the settings.
 */
#include "update/request.h"

#include "build_settings.h"
#include "platform/system_proxy.h"

namespace wrenfold::update {
namespace {

// Compares the header's name, the text before its first colon with trailing blanks and tabs cut,
// to "accept" ignoring ASCII case: "ACCEPT :x" matches, while "X-Accept: y" and a line without a
// colon do not.
bool is_accept_header(std::string_view header) {
  constexpr std::string_view name = "accept";
  auto colon = header.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view given = header.substr(0, colon);
  while (!given.empty() && (given.back() == ' ' || given.back() == '\t')) given.remove_suffix(1);
  if (given.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = given[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

}  // namespace

std::string updater_user_agent() { return std::string("wrenfold-reader-updater/") + build::kVersion; }

// An Accept header already present in any case is kept, and no second one is added.
std::vector<std::string> with_accept_header(std::vector<std::string> headers, std::string_view accept) {
  for (const std::string& header : headers) {
    if (is_accept_header(header)) return headers;
  }
  headers.push_back("Accept: " + std::string(accept));
  return headers;
}

http::HttpOptions update_http_options(const RequestSettings& settings, std::vector<std::string> headers) {
  http::HttpOptions options;
  options.user_agent = updater_user_agent();
  options.headers = std::move(headers);
  options.extra_ca_pem = settings.extra_ca_pem;
  options.timeout = settings.timeout;
  options.connect_timeout = settings.connect_timeout;
  options.low_speed_bytes = settings.low_speed_bytes;
  options.low_speed_time = settings.low_speed_time;
  // Set for every request built here, whatever the URL's scheme.
  options.https_only = true;
  // The proxy is left to the system lookup function rather than set here.
  options.proxy_for = platform::system_proxy_for;
  return options;
}

Outcome<http::HttpResponse> send_get(const RequestSettings& settings, const std::string& url,
                                     const http::HttpOptions& options,
                                     const std::shared_ptr<threads::CancelSignal>& cancel,
                                     std::function<http::Step(std::string_view chunk)> on_chunk,
                                     std::function<http::Step(const http::HttpResponse& head)> on_headers,
                                     std::uint64_t max_body) {
  // Without a client function the call fails with kind failed and kNoHttpClientText, and nothing
  // is requested.
  if (!settings.get) return fail(ErrorKind::failed, kNoHttpClientText);
  return settings.get(url, options, cancel, std::move(on_chunk), std::move(on_headers), max_body);
}

}  // namespace wrenfold::update
