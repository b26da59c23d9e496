// Downloading an offered update's package and checking its signature.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/cancel_signal.h"
#include "update/offered_update.h"

namespace wrenfold::update {

// Called once per received chunk, before it is kept: the chunk's length and
// the size the server announced (Content-Length), if any.
using ChunkCallback = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> announced_size)>;

// Called once after the last chunk, before the signature check.
using FinishedCallback = std::function<void()>;

// Why a download ended without a verified package.
struct DownloadError {
  // The download was abandoned because its cancel signal was raised. `text`
  // is then platform::kCancelledText.
  bool cancelled = false;
  std::string text;
};

// GETs the offered download URL (https only) with the configured headers
// plus "Accept: application/octet-stream" (unless they hold an Accept
// header), keeping the whole body in memory, then checks it with
// minisign::verify_update_signature against the offered update's public
// key, signature and version.
//
// Errors: the HTTP client's text; "`Download request failed with status:
// 404 Not Found`" (with the backquotes) for a status outside 200-299; the
// signature check's texts.
//
// Cancellation: raising `cancel` before the answer is complete abandons the
// transfer at once; the received bytes are dropped and no callback is
// called after the raise. Once the last byte has arrived, a raise has no
// effect: the finished callback and the signature check follow.
// Nothing is written to disk.
std::expected<std::vector<std::uint8_t>, DownloadError> download_and_verify(
    const OfferedUpdate& update, const ChunkCallback& on_chunk, const FinishedCallback& on_finished,
    const std::shared_ptr<platform::CancelSignal>& cancel = {});

}  // namespace wrenfold::update
