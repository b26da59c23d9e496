// Downloading an offered update's package into its installer folder and
// checking its signature as it arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "lib/threads/cancel_signal.h"
#include "lib/error.h"
#include "update/installer_on_disk.h"
#include "update/offered_update.h"

namespace wrenfold::update {

// Called once per received chunk, before it is kept: the chunk's length and
// the size of the whole package as the server announced it, if it did. A
// resumed download first reports the part already on disk as one chunk.
using ChunkCallback = std::function<void(std::size_t chunk_length, std::optional<std::uint64_t> announced_size)>;

// Called once after the last chunk, before the signature check.
using FinishedCallback = std::function<void()>;

// The name of the record, beside an unfinished package, of what a later try
// needs to continue it.
inline constexpr const char* kResumeRecordName = "package.resume";

// GETs the offered download URL (https, or http: the signature guards the
// package either way; a request on https never follows a redirect to http)
// with the configured headers plus "Accept: application/octet-stream"
// (unless they hold an Accept header), writing the body as it arrives into
// an owner-only file in a new installer folder (make_installer_folder). The
// prehashed signature form is hashed on a thread beside the transfer
// (PackageSink, 2 MiB of the package in flight at most) and checked when
// the body ends; the legacy form is checked over a read-only mapping of the
// file.
// Key and signature are read before anything is requested.
//
// Bounds: an announced size above update.install.limits.max_package_bytes
// is refused before any of the body is read, and a body that grows past it
// is stopped (kind too_large). A connection not made within the connect
// time-out, or a transfer slower than the low-speed limit for its time,
// ends the download (kind timed_out). Nothing else limits a transfer that
// makes progress.
//
// Resuming: when a transfer breaks off after the server named a validator
// (a strong ETag, or Last-Modified), the part and a record of the URL and
// validator stay in the installer folder. The next call for the same URL
// and version continues it with a Range request guarded by If-Range,
// hashing the part on disk again; an answer of 200 (the validator changed,
// or the server ignores ranges) starts the file over. The part counts as
// downloaded in the progress.
//
// Errors: the HTTP client's text; "`Download request failed with status:
// 404 Not Found`" (with the backquotes) for a status outside 200-299; the
// signature check's texts. On every error but a resumable break the
// installer folder is removed.
//
// Cancellation: raising `cancel` before the answer is complete abandons the
// transfer at once (kind cancelled); the folder is removed and no callback
// is called after the raise. Once the last byte has arrived, a raise has no
// effect: the finished callback and the signature check follow.
Outcome<DownloadedPackage> download_and_verify(const OfferedUpdate& update, const ChunkCallback& on_chunk,
                                               const FinishedCallback& on_finished,
                                               const std::shared_ptr<threads::CancelSignal>& cancel = {});

}  // namespace wrenfold::update
