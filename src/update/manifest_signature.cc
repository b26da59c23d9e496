/*
 * Reads a manifest signature's trusted comment and runs the checks before a manifest is accepted.
 * check_manifest_signature goes in a fixed order: signature present, signature readable, key
 * trusted, bytes verified, comment readable, not expired, not rolled back. The first check that
 * fails sets the ManifestRefusal kind the caller sees.
 */
#include "update/manifest_signature.h"

#include <algorithm>

#include "lib/rfc3339/rfc3339.h"

namespace wrenfold::update {
namespace {

std::unexpected<ManifestProblem> refuse(ManifestRefusal kind, std::string text) {
  return std::unexpected<ManifestProblem>(ManifestProblem{kind, std::move(text)});
}

Result<UnixSeconds> read_time(std::string_view name, std::string_view value) {
  auto parsed = rfc3339::parse_rfc3339(value);
  if (!parsed) return fail(std::string(name) + " is not an RFC 3339 date-time: " + parsed.error());
  return parsed->unix_seconds;
}

}  // namespace

Result<ManifestValidity> parse_manifest_comment(std::string_view comment) {
  // The length is checked before any splitting, so an oversized comment is refused whatever it
  // holds.
  if (comment.size() > kMaxManifestCommentBytes) return fail("the trusted comment is too long");
  std::optional<UnixSeconds> issued;
  std::optional<std::optional<UnixSeconds>> expires;
  bool first = true;
  // Fields are split on single spaces, so a double or trailing space produces an empty word and an
  // error. An empty comment skips the loop, leaving `first` set.
  for (bool more = !comment.empty(); more;) {
    std::size_t end = comment.find(' ');
    std::string_view word = comment.substr(0, end);
    more = end != std::string_view::npos;
    if (more) comment.remove_prefix(end + 1);
    if (word.empty()) return fail("the trusted comment has an empty field");
    if (first) {
      if (word != kManifestCommentTag) return fail("the trusted comment is not a manifest's");
      first = false;
      continue;
    }
    std::size_t equals = word.find('=');
    // Both a word with no "=" and one starting with "=" are refused. Names other than issued and
    // expires are skipped only after passing this check.
    if (equals == std::string_view::npos || equals == 0) return fail("the trusted comment has a field without a name");
    std::string_view name = word.substr(0, equals);
    std::string_view value = word.substr(equals + 1);
    if (name == "issued") {
      if (issued) return fail("the trusted comment gives issued twice");
      auto time = read_time(name, value);
      if (!time) return fail(time.error());
      issued = *time;
    } else if (name == "expires") {
      if (expires) return fail("the trusted comment gives expires twice");
      if (value == "never") {
        // The outer optional records that expires was given; an empty inner value means "never".
        expires.emplace(std::nullopt);
      } else {
        auto time = read_time(name, value);
        if (!time) return fail(time.error());
        expires.emplace(*time);
      }
    }
  }
  if (first) return fail("the trusted comment is not a manifest's");
  if (!issued) return fail("the trusted comment does not say when the manifest was issued");
  if (!expires) return fail("the trusted comment does not say when the manifest expires");
  if (*expires && **expires < *issued) return fail("the trusted comment's manifest expires before it was issued");
  return ManifestValidity{*issued, *expires};
}

std::expected<ManifestValidity, ManifestProblem> check_manifest_signature(
    const ManifestCheck& check, std::optional<std::string_view> signature_text, std::span<const std::uint8_t> manifest) {
  if (!signature_text) return refuse(ManifestRefusal::unsigned_manifest, kManifestUnsignedText);
  auto signature = minisign::parse_signature_text(*signature_text);
  if (!signature) {
    return refuse(ManifestRefusal::unreadable, "the update information's signature cannot be read: " + signature.error());
  }
  auto key = minisign::signing_key(check.trusted, *signature);
  if (!key) return refuse(ManifestRefusal::untrusted_key, kManifestUntrustedText);
  if (!minisign::verify(*key, *signature, manifest)) return refuse(ManifestRefusal::mismatch, kManifestMismatchText);

  // Only a comment the signature covers is read.
  auto validity = parse_manifest_comment(signature->trusted_comment);
  if (!validity) {
    return refuse(ManifestRefusal::unreadable, "the update information's signature cannot be read: " + validity.error());
  }
  // Example: with a clock of 1000 and a newest issue time of 1500, now is 1500, so a manifest
  // expiring at 1200 is refused even though the clock reads 1000.
  const UnixSeconds now = std::max(check.clock, check.newest_issued.value_or(check.clock));
  if (validity->expires && now >= *validity->expires) return refuse(ManifestRefusal::expired, kManifestExpiredText);
  // The comparison is strict, so an issue time equal to the newest accepted one passes.
  if (check.newest_issued && validity->issued < *check.newest_issued) {
    return refuse(ManifestRefusal::rolled_back, kManifestRolledBackText);
  }
  return *validity;
}

}  // namespace wrenfold::update
