#include "update/package_download.h"

#include <algorithm>
#include <new>
#include <string_view>
#include <utility>

#include "lib/http_client.h"
#include "lib/minisign.h"
#include "update/update_request.h"

namespace wrenfold::update {
namespace {

bool is_success(long status) { return status >= 200 && status <= 299; }

// Ends the transfer of an error answer's body. Never leaves this file.
constexpr std::string_view kBodyNotWanted = "body not wanted";

// Room made up front for an announced body. An announced size is the
// server's word only: anything above this grows as the bytes arrive.
constexpr std::uint64_t kMaxReservedBytes = std::uint64_t{1} << 30;

std::string status_text(long status) {
  std::string text = std::to_string(status);
  if (auto reason = platform::standard_reason_phrase(status); !reason.empty()) {
    text += ' ';
    text += reason;
  }
  return "`Download request failed with status: " + text + "`";
}

std::unexpected<DownloadError> failed(std::string text) {
  bool cancelled = platform::is_cancelled_error(text);
  return std::unexpected(DownloadError{cancelled, std::move(text)});
}

}  // namespace

std::expected<std::vector<std::uint8_t>, DownloadError> download_and_verify(
    const OfferedUpdate& update, const ChunkCallback& on_chunk, const FinishedCallback& on_finished,
    const std::shared_ptr<platform::CancelSignal>& cancel) {
  const platform::HttpOptions options = update_http_options(
      update.request, with_accept_header(update.request.extra_headers, "application/octet-stream"));

  std::optional<long> status;
  std::optional<std::uint64_t> announced;
  std::vector<std::uint8_t> package;

  auto take_head = [&](const platform::HttpResponse& head) {
    status = head.status;
    if (head.content_length_header) announced = platform::parse_content_length(*head.content_length_header);
  };
  auto take_chunk = [&](std::string_view chunk) -> Status {
    if (!status || !is_success(*status)) return fail(std::string(kBodyNotWanted));
    // The raise may have come from another thread while the transport
    // handed over several chunks at once.
    if (cancel && cancel->raised()) return fail(std::string(platform::kCancelledText));
    try {
      if (package.empty() && announced) package.reserve(static_cast<std::size_t>(std::min(*announced, kMaxReservedBytes)));
      if (on_chunk) on_chunk(chunk.size(), announced);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(chunk.data());
      package.insert(package.end(), bytes, bytes + chunk.size());
    } catch (const std::bad_alloc&) {
      return fail("out of memory while receiving the package");
    } catch (const std::length_error&) {
      return fail("out of memory while receiving the package");
    }
    return {};
  };

  auto response = platform::http_get(update.download_url, options, cancel, take_chunk, take_head);
  if (!response) {
    if (platform::is_cancelled_error(response.error())) return failed(std::move(response.error()));
    if (status && !is_success(*status)) return failed(status_text(*status));
    return failed(std::move(response.error()));
  }
  if (!is_success(response->status)) return failed(status_text(response->status));

  // The last byte is in: from here on a cancel changes nothing.
  if (on_finished) on_finished();
  if (Status verified = minisign::verify_update_signature(update.pubkey, update.signature, package, update.version);
      !verified)
    return failed(std::move(verified.error()));
  return package;
}

}  // namespace wrenfold::update
