#include "update/check.h"

#include <string>
#include <utility>

#include "lib/http/http_client.h"
#include "update/endpoint_url.h"
#include "lib/json/json_document.h"
#include "update/manifest.h"
#include "update/request.h"

namespace wrenfold::update {
namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

// Ends the transfer of a body nobody reads. Never leaves this file.
constexpr std::string_view kBodyNotWanted = "body not wanted";

std::string decoding_error(std::string_view why) { return "error decoding response body: " + std::string(why); }

// How one endpoint answered.
struct EndpointAnswer {
  enum class Kind { request_failed, no_content, body, other_status } kind = Kind::request_failed;
  std::string body;   // Kind::body
  std::string error;  // Kind::request_failed
};

// Asks one endpoint. Errors end the whole check: cancellation and a 2xx
// body that cannot be read.
Outcome<EndpointAnswer> ask_endpoint(const RequestSettings& settings, const std::string& url,
                                     const http::HttpOptions& options, std::uint64_t max_body,
                                     const std::shared_ptr<threads::CancelSignal>& cancel) {
  std::optional<long> status;
  std::string body;
  auto on_headers = [&](const http::HttpResponse& head) -> http::Step {
    status = head.status;
    return {};
  };
  auto on_chunk = [&](std::string_view chunk) -> http::Step {
    if (!status || !is_success(*status) || *status == 204) return fail(ErrorKind::failed, std::string(kBodyNotWanted));
    if (body.size() + chunk.size() > max_body)
      return fail(ErrorKind::too_large, std::string(http::kBodyTooLargeText));
    body.append(chunk);
    return {};
  };
  auto response = send_get(settings, url, options, cancel, on_chunk, on_headers);

  EndpointAnswer answer;
  if (!response) {
    if (response.error().kind == ErrorKind::cancelled) return std::unexpected(std::move(response.error()));
    if (!status) {
      answer.error = std::move(response.error().text);
      return answer;
    }
    // The answer's head arrived; what failed was reading its body.
    if (*status == 204) {
      answer.kind = EndpointAnswer::Kind::no_content;
    } else if (!is_success(*status)) {
      answer.kind = EndpointAnswer::Kind::other_status;
    } else {
      return fail(ErrorKind::failed, decoding_error(response.error().text));
    }
    return answer;
  }
  if (response->status == 204) {
    answer.kind = EndpointAnswer::Kind::no_content;
  } else if (is_success(response->status)) {
    answer.kind = EndpointAnswer::Kind::body;
    answer.body = std::move(body);
  } else {
    answer.kind = EndpointAnswer::Kind::other_status;
  }
  return answer;
}

}  // namespace

Outcome<std::optional<OfferedUpdate>> check_for_update(const UpdateClient& client,
                                                       const std::shared_ptr<threads::CancelSignal>& cancel) {
  auto failed = [](std::string text) { return fail(ErrorKind::failed, std::move(text)); };
  const http::HttpOptions options =
      update_http_options(client.request, with_accept_header(client.request.extra_headers, "application/json"));
  const std::string current_version = client.current_version.to_string();
  const EndpointValues values{
      .current_version = current_version,
      .target = client.configured_target.value_or(client.target.os),
      .arch = client.target.arch,
      .bundle_type = bundle_type_name_or_unknown(client.target.bundle_marker_suffix),
  };

  std::optional<std::string> remembered_error;
  std::optional<Manifest> release;
  for (const std::string& endpoint : client.endpoints) {
    auto url = endpoint_request_url(endpoint, values);
    if (!url) return failed(std::move(url.error()));

    auto answer = ask_endpoint(client.request, *url, options, client.max_manifest_bytes, cancel);
    if (!answer) return std::unexpected(std::move(answer.error()));
    switch (answer->kind) {
      case EndpointAnswer::Kind::request_failed:
        remembered_error = std::move(answer->error);
        continue;
      case EndpointAnswer::Kind::no_content:
        return std::optional<OfferedUpdate>();
      case EndpointAnswer::Kind::other_status:
        continue;
      case EndpointAnswer::Kind::body:
        break;
    }
    auto document = json::parse_json_document(answer->body);
    if (!document) return failed(decoding_error(document.error()));
    auto manifest = read_manifest(*document);
    if (!manifest) {
      remembered_error = std::move(manifest.error());
      continue;
    }
    remembered_error.reset();
    release = std::move(*manifest);
    break;
  }

  if (remembered_error) return failed(std::move(*remembered_error));
  if (!release) return failed(kNoValidReleaseText);

  auto entry = choose_platform_entry(*release, client.target, client.configured_target);
  if (!entry) return failed(std::move(entry.error()));
  if (semver::compare(release->version, client.current_version) <= 0) return std::optional<OfferedUpdate>();

  OfferedUpdate offered;
  offered.version = release->version.to_string();
  offered.current_version = current_version;
  offered.notes = std::move(release->notes);
  offered.pub_date = std::move(release->pub_date);
  offered.download_url = std::move(entry->url);
  offered.signature = std::move(entry->signature);
  offered.request = client.request;
  offered.pubkeys = client.pubkeys;
  offered.install = client.install;
  return std::optional<OfferedUpdate>(std::move(offered));
}

}  // namespace wrenfold::update
