// The update manifest an endpoint serves, and the choice of the platform
// entry for this machine.
//
// A manifest is a JSON object:
//   version (or name)  string, required: the release version; leading "v"s
//                      are removed, the rest must be a semantic version
//   notes              string, optional
//   pub_date           string, optional: an RFC 3339 date-time
//   platforms          object, optional: platform key -> {url, signature}
//   url, signature     strings: required only when `platforms` is absent
// For optional members null counts as absent; other members are ignored;
// a member given twice (at any depth, `version` and `name` together too)
// makes the manifest invalid.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "lib/result.h"
#include "lib/rfc3339/rfc3339.h"
#include "lib/semver/semver.h"
#include "lib/json/json_document.h"
#include "update/platform_key.h"

namespace wrenfold::update {

inline constexpr const char* kUrlNotSetText = "the `url` field was not set on the updater response";
inline constexpr const char* kSignatureNotSetText = "the `signature` field was not set on the updater response";

// Where a package is and how it is signed.
struct PlatformEntry {
  std::string url;        // absolute URL, serialised
  std::string signature;  // base64 of a minisign signature file
};

struct Manifest {
  semver::Version version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // as written
  std::optional<rfc3339::DateTime> pub_date_value;
  // The per-platform form: the entries by platform key.
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  // The single-platform form (only when `platforms` is absent).
  std::optional<PlatformEntry> single;
};

// Reads a parsed body as a manifest. Errors: "invalid value for `pub_date`:
// " and the date parser's text; kUrlNotSetText, then kSignatureNotSetText
// for the single-platform form; otherwise the reader's own description of
// the defect, naming the member ("duplicate field `url`", "missing field
// `version`", "invalid type for `notes`: expected a string, found number",
// "invalid value for `version`: ...", "invalid value for
// `platforms.windows-x86_64.url`: relative URL without a base").
// A top-level `url` is read as a URL whenever it is present.
Result<Manifest> read_manifest(const json::JsonDocument& document);

// The entry for this machine: the single-platform form's url and signature;
// with `platforms`, the entry under `configured_target` when one is set,
// else the first of fallback_platform_keys(target) present.
// Errors: "the platform `<key>` was not found in the response `platforms`
// object"; "None of the fallback platforms `[...]` were found in the
// response `platforms` object" with the tried keys as format_key_list
// writes them.
Result<PlatformEntry> choose_platform_entry(const Manifest& manifest, const UpdateTarget& target,
                                            const std::optional<std::string>& configured_target);

}  // namespace wrenfold::update
