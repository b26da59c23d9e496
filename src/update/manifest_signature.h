// The signature over the update manifest, in a file of its own beside it
// (latest.json.minisig), so that servers and shells that do not know it go
// on as before. It is a minisign signature over the manifest's exact bytes
// by one of the keys the build trusts, and its trusted comment says what it
// is and for how long it holds:
//   wrenfold-manifest issued=2026-12-14T10:00:00Z expires=2026-12-28T10:00:00Z
// ("expires=never" for a manifest without expiry). A mirror can then
// neither alter the manifest nor serve an old one past its expiry, nor an
// older one than this installation has already accepted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/minisign/minisign.h"
#include "lib/result.h"

namespace wrenfold::update {

// The first word of a manifest signature's trusted comment.
inline constexpr std::string_view kManifestCommentTag = "wrenfold-manifest";

// Seconds since 1970-01-01T00:00:00Z.
using UnixSeconds = std::int64_t;

struct ManifestValidity {
  UnixSeconds issued = 0;
  std::optional<UnixSeconds> expires;  // nothing: "never"
  bool operator==(const ManifestValidity&) const = default;
};

// Reads a trusted comment: the tag, then space-separated name=value fields,
// of which "issued" (RFC 3339) and "expires" (RFC 3339 or "never") are
// required once each and others ignored, for later additions. At most
// kMaxManifestCommentBytes. Errors: a text naming the first defect.
inline constexpr std::size_t kMaxManifestCommentBytes = 1024;
Result<ManifestValidity> parse_manifest_comment(std::string_view comment);

// Why a manifest is refused; the callers branch on it.
enum class ManifestRefusal {
  unsigned_manifest,  // no signature was served
  unreadable,         // the signature, or its trusted comment, cannot be read
  untrusted_key,      // signed by none of the trusted keys
  mismatch,           // the signature does not match the manifest's bytes
  expired,            // past its expiry
  rolled_back,        // issued before the newest manifest already accepted
};

struct ManifestProblem {
  ManifestRefusal kind = ManifestRefusal::unreadable;
  std::string text;  // for people: the status page and check_update show it
};

inline constexpr const char* kManifestUnsignedText = "the update information is not signed";
inline constexpr const char* kManifestUntrustedText =
    "the update information is signed by a key this installation does not trust";
inline constexpr const char* kManifestMismatchText = "the update information does not match its signature";
inline constexpr const char* kManifestExpiredText = "the update information is out of date";
inline constexpr const char* kManifestRolledBackText =
    "the update information is older than the update information this installation has already seen";

struct ManifestCheck {
  std::span<const minisign::PublicKey> trusted;
  UnixSeconds clock = 0;                     // the clock's time now
  std::optional<UnixSeconds> newest_issued;  // of the manifests accepted so far
};

// Checks a manifest before a byte of it is read: the signature text (the
// .minisig file's contents; nothing: none was served), the signing key
// among the trusted ones, both signatures over `manifest`, then the
// trusted comment against "now", which is the later of the clock and the
// newest accepted issue time, so that a clock set back does not reopen old
// manifests. A manifest expires at its expiry time; one issued at the same
// time as the newest accepted is the same or a re-fetched one and passes.
// On success the validity, whose issue time the caller stores once it has
// accepted the manifest.
std::expected<ManifestValidity, ManifestProblem> check_manifest_signature(
    const ManifestCheck& check, std::optional<std::string_view> signature_text, std::span<const std::uint8_t> manifest);

}  // namespace wrenfold::update
