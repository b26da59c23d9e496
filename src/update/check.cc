/*
 * Runs one update check. For each endpoint in turn it can fetch and verify a detached manifest
 * signature, then fetches the manifest, remembering recoverable errors and moving on to the next
 * endpoint. ask_endpoint turns one GET into an EndpointAnswer, while signature_text and
 * error_kind_of map answers and refusals onto error kinds. check_for_update drives the loop, picks
 * the platform entry and compares versions. Cancellation is the only failure ask_endpoint passes
 * up, and it ends the check at any stage.
 */
#include "update/check.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "lib/http/http_client.h"
#include "update/endpoint_url.h"
#include "lib/json/json_document.h"
#include "update/manifest.h"
#include "update/manifest_history.h"
#include "update/manifest_signature.h"
#include "update/request.h"

namespace wrenfold::update {
namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

// Ends the transfer of a body nobody reads. Never leaves this file.
constexpr std::string_view kBodyNotWanted = "body not wanted";

std::string decoding_error(std::string_view why) { return "error decoding response body: " + std::string(why); }

// How one endpoint answered.
struct EndpointAnswer {
  // request_failed is the default, so an answer whose headers never arrived needs no assignment.
  enum class Kind { request_failed, no_content, body, other_status, unreadable_body } kind = Kind::request_failed;
  std::string body;   // Kind::body
  std::string error;  // Kind::request_failed, Kind::unreadable_body
};

// Asks one endpoint. Only cancellation is an error.
Outcome<EndpointAnswer> ask_endpoint(const RequestSettings& settings, const std::string& url,
                                     const http::HttpOptions& options, std::uint64_t max_body,
                                     const std::shared_ptr<threads::CancelSignal>& cancel) {
  std::optional<long> status;
  std::string body;
  // The status is kept from the headers so that, after a failed transfer, the code can still tell
  // whether the head arrived.
  auto on_headers = [&](const http::HttpResponse& head) -> http::Step {
    status = head.status;
    return {};
  };
  auto on_chunk = [&](std::string_view chunk) -> http::Step {
    // Returning an error here stops the transfer for a 204 or non-2xx answer, so such bodies are
    // never kept; the response then comes back as an error, and the branch below classes it by
    // status.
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
      answer.kind = EndpointAnswer::Kind::unreadable_body;
      answer.error = std::move(response.error().text);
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

// Only expiry and rollback keep kinds of their own; every other refusal, an unreadable signature
// included, reports bad_signature.
ErrorKind error_kind_of(ManifestRefusal refusal) {
  switch (refusal) {
    case ManifestRefusal::expired:
      return ErrorKind::expired;
    case ManifestRefusal::rolled_back:
      return ErrorKind::rolled_back;
    case ManifestRefusal::unsigned_manifest:
    case ManifestRefusal::unreadable:
    case ManifestRefusal::untrusted_key:
    case ManifestRefusal::mismatch:
      break;
  }
  return ErrorKind::bad_signature;
}

Error refused(ManifestProblem problem) { return Error{error_kind_of(problem.kind), std::move(problem.text)}; }

// Seconds since the Unix epoch, passed to check_manifest_signature as the current time.
UnixSeconds clock_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Views the text's bytes without copying; the span is valid only while the viewed string lives.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// What the signature request of one endpoint gave: its text, or the error
// to remember before the next endpoint is asked.
std::expected<std::string, Error> signature_text(const EndpointAnswer& answer) {
  switch (answer.kind) {
    case EndpointAnswer::Kind::body:
      return answer.body;
    case EndpointAnswer::Kind::request_failed:
      return std::unexpected(Error{ErrorKind::failed, answer.error});
    case EndpointAnswer::Kind::unreadable_body:
      return std::unexpected(refused(
          {ManifestRefusal::unreadable, "the update information's signature cannot be read: " + answer.error}));
    case EndpointAnswer::Kind::no_content:
    case EndpointAnswer::Kind::other_status:
      break;
  }
  // A 204 or any non-2xx status counts as no signature, so the endpoint is treated as serving an
  // unsigned manifest.
  return std::unexpected(refused({ManifestRefusal::unsigned_manifest, kManifestUnsignedText}));
}

}  // namespace

Outcome<std::optional<OfferedUpdate>> check_for_update(const UpdateClient& client,
                                                       const std::shared_ptr<threads::CancelSignal>& cancel) {
  auto failed = [](std::string text) { return fail(ErrorKind::failed, std::move(text)); };
  const http::HttpOptions options =
      update_http_options(client.request, with_accept_header(client.request.extra_headers, "application/json"));
  const std::string current_version = client.current_version.to_string();
  // Without a configured target, the operating-system name of client.target fills the target
  // placeholder.
  const EndpointValues values{
      .current_version = current_version,
      .target = client.configured_target.value_or(client.target.os),
      .arch = client.target.arch,
      .bundle_type = bundle_type_name_or_unknown(client.target.bundle_marker_suffix),
  };

  // The manifest's own signature, when the build asks for one: the keys,
  // the options of its request (no Accept header of ours: it is no JSON),
  // and what this installation has accepted before.
  std::vector<minisign::PublicKey> trusted;
  std::optional<UnixSeconds> newest_issued;
  const http::HttpOptions signature_options = update_http_options(client.request, client.request.extra_headers);
  if (client.require_manifest_signature) {
    // Unreadable trusted keys end the check before any endpoint is asked.
    auto keys = minisign::read_trusted_keys(client.pubkeys);
    if (!keys) return failed(std::move(keys.error()));
    trusted = std::move(*keys);
    // Without a history path, newest_issued stays empty and is passed to check_manifest_signature
    // that way.
    if (!client.manifest_history.empty()) newest_issued = read_newest_issued(client.manifest_history);
  }
  // Keeps the issue time of an accepted manifest. Not being able to write
  // it down weakens only later checks, so this one goes on.
  auto remember = [&](const ManifestValidity& validity) {
    if (!client.manifest_history.empty()) (void)remember_issued(client.manifest_history, validity.issued);
  };

  std::optional<Error> remembered_error;
  std::optional<Manifest> release;
  std::optional<ManifestValidity> validity;
  // Each remembered error replaces the one before, so when no endpoint yields a manifest, the
  // latest one is reported; an endpoint that answers with some other status leaves it unchanged.
  for (const std::string& endpoint : client.endpoints) {
    auto url = endpoint_request_url(endpoint, values);
    // An endpoint whose filled-in URL is invalid ends the whole check instead of being skipped.
    if (!url) return failed(std::move(url.error()));

    // The signature comes first, so that nothing of a manifest is read
    // before its signature is checked.
    std::string signature;
    if (client.require_manifest_signature) {
      auto signature_url = manifest_signature_url(*url);
      if (!signature_url) return failed(std::move(signature_url.error()));
      auto answer = ask_endpoint(client.request, *signature_url, signature_options,
                                 client.max_manifest_signature_bytes, cancel);
      if (!answer) return std::unexpected(std::move(answer.error()));
      auto text = signature_text(*answer);
      if (!text) {
        // A missing or unreadable signature skips this endpoint without fetching its manifest.
        remembered_error = std::move(text.error());
        continue;
      }
      signature = std::move(*text);
    }

    auto answer = ask_endpoint(client.request, *url, options, client.max_manifest_bytes, cancel);
    if (!answer) return std::unexpected(std::move(answer.error()));
    switch (answer->kind) {
      case EndpointAnswer::Kind::request_failed:
        remembered_error = Error{ErrorKind::failed, std::move(answer->error)};
        continue;
      case EndpointAnswer::Kind::unreadable_body:
        // A manifest body that broke off or went past max_manifest_bytes ends the check instead of
        // trying the next endpoint.
        return failed(decoding_error(answer->error));
      case EndpointAnswer::Kind::no_content:
        // Without a required signature, a 204 means no update at once, even when earlier endpoints
        // left an error behind.
        if (!client.require_manifest_signature) return std::optional<OfferedUpdate>();
        break;  // "no update" must be signed too: a signature over no bytes
      case EndpointAnswer::Kind::other_status:
        continue;
      case EndpointAnswer::Kind::body:
        break;
    }
    if (client.require_manifest_signature) {
      // For a 204, answer->body is empty because on_chunk appended nothing, so the signature must
      // be one over zero bytes.
      auto checked = check_manifest_signature({trusted, clock_now(), newest_issued}, signature, bytes_of(answer->body));
      if (!checked) {
        remembered_error = refused(std::move(checked.error()));
        continue;
      }
      if (answer->kind == EndpointAnswer::Kind::no_content) {
        // A signed 204 records its issue time here, because it returns before the point after the
        // loop where validity is remembered.
        remember(*checked);
        return std::optional<OfferedUpdate>();
      }
      validity = *checked;
    }
    // Invalid JSON ends the check instead of moving on to the next endpoint.
    auto document = json::parse_json_document(answer->body);
    if (!document) return failed(decoding_error(document.error()));
    auto manifest = read_manifest(*document);
    if (!manifest) {
      remembered_error = Error{ErrorKind::failed, std::move(manifest.error())};
      continue;
    }
    // A valid manifest clears errors left by earlier endpoints, so the error test after the loop
    // fires only when no endpoint succeeded.
    remembered_error.reset();
    release = std::move(*manifest);
    break;
  }

  if (remembered_error) return std::unexpected(std::move(*remembered_error));
  if (!release) return failed(kNoValidReleaseText);
  if (validity) remember(*validity);

  auto entry = choose_platform_entry(*release, client.target, client.configured_target);
  if (!entry) return failed(std::move(entry.error()));
  // Example: current 1.4.0 and release 1.4.0 compare as 0, so there is no update; a 1.5.0 release
  // compares positive and is offered.
  if (semver::compare(release->version, client.current_version) <= 0) return std::optional<OfferedUpdate>();

  OfferedUpdate offered;
  offered.version = release->version.to_string();
  offered.current_version = current_version;
  offered.notes = std::move(release->notes);
  offered.pub_date = std::move(release->pub_date);
  offered.download_url = std::move(entry->url);
  offered.signature = std::move(entry->signature);
  // The request settings, keys and install settings are copied in, so that later steps can work
  // from the offered update alone.
  offered.request = client.request;
  offered.pubkeys = client.pubkeys;
  offered.install = client.install;
  return std::optional<OfferedUpdate>(std::move(offered));
}

}  // namespace wrenfold::update
