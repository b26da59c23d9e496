// The update client: everything the update check, the package download and
// the installer hand-over need, fixed once when an update run begins.
//
// All operations of the update client are blocking and keep no state
// between calls; each takes what it needs from the client (or from the
// offered update copied from it). They may run on any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_settings.h"
#include "lib/http/http_client.h"
#include "lib/result.h"
#include "lib/semver/semver.h"
#include "lib/zip/zip_extract.h"
#include "update/installer_command.h"
#include "update/platform_key.h"
#include "update/settings.h"

namespace wrenfold::update {

inline constexpr const char* kNoEndpointsText = "Updater does not have any endpoints set.";
inline constexpr const char* kNoExtractPathText = "Failed to determine updater package extract path.";
inline constexpr const char* kNoHttpClientText = "the updater has no HTTP client";
inline constexpr const char* kNoZipReaderText = "the updater has no ZIP reader";

// The largest update manifest read; a longer body is not a manifest.
inline constexpr std::uint64_t kDefaultMaxManifestBytes = 4u << 20;

// The largest manifest signature read.
inline constexpr std::uint64_t kMaxManifestSignatureBytes = 64u << 10;

// Limit for making a connection to the update server, TLS handshake
// included.
inline constexpr std::chrono::milliseconds kConnectTimeout{30'000};
// A transfer from the update server slower than this for this long ends.
inline constexpr std::uint32_t kLowSpeedBytesPerSecond = 1024;
inline constexpr std::chrono::seconds kLowSpeedTime{60};

// How requests to the update server are made (the check and the download).
struct RequestSettings {
  // The HTTP client the requests go through, handed in by whoever sets the
  // update up: the shell loads it on first use. None: every request fails
  // with kNoHttpClientText.
  http::GetFunction get;
  // Extra request headers, each "Name: value". None in this shell.
  std::vector<std::string> extra_headers;
  // Limit for each whole request; none in this shell, so a transfer that
  // keeps making progress is never cut off.
  std::optional<std::chrono::milliseconds> timeout;
  std::chrono::milliseconds connect_timeout = kConnectTimeout;
  std::uint32_t low_speed_bytes = kLowSpeedBytesPerSecond;
  std::chrono::seconds low_speed_time = kLowSpeedTime;
  // PEM trust anchors accepted besides the system's (test builds only).
  std::string extra_ca_pem;
};

// What an update package may take in: its own size, and for an archive the
// total it unpacks to and its number of entries. Compiled in.
struct PackageLimits {
  std::uint64_t max_package_bytes = build::kMaxPackageBytes;
  std::uint64_t max_unpacked_bytes = build::kMaxUnpackedBytes;
  std::uint64_t max_archive_entries = build::kMaxArchiveEntries;
};

// What the installer hand-over needs.
struct InstallSettings {
  // Unpacks an archive package, handed in by whoever sets the update up
  // (the shell loads it on first use). None: an archive package fails with
  // kNoZipReaderText.
  zip::ExtractFunction extract_zip;
  // The shell's product name; names the temporary folder and file.
  std::string product_name;
  PackageLimits limits;
  // The shell's own command line, its executable path first; the rest is
  // forwarded to the installer, which starts the new shell with it.
  std::vector<std::string> process_args;
  InstallMode install_mode = InstallMode::passive;
  // Extra arguments for the installer; none in this shell.
  std::vector<std::string> installer_args;
  // Where the temporary installer folder is made: the system's temporary
  // folder.
  std::filesystem::path temp_folder;
};

struct UpdateClient {
  // Update endpoints, tried in order; https URLs.
  std::vector<std::string> endpoints;
  // Base64 of each minisign public key file a release may be signed with.
  std::vector<std::string> pubkeys;
  RequestSettings request;
  semver::Version current_version;
  // The machine updates are chosen for.
  UpdateTarget target;
  // An explicit platform key for the manifest's `platforms`; none in this
  // shell (the operating-system name stands in for {{target}} then).
  std::optional<std::string> configured_target;
  InstallSettings install;
  // The folder of the running executable.
  std::filesystem::path extract_folder_parent;
  // Bound for a manifest body.
  std::uint64_t max_manifest_bytes = kDefaultMaxManifestBytes;
  // Whether a manifest is read only with a valid signature of its own
  // (see manifest_signature.h), and the bound for that signature's file.
  bool require_manifest_signature = true;
  std::uint64_t max_manifest_signature_bytes = kMaxManifestSignatureBytes;
  // Where the newest accepted manifest's issue time is kept (see
  // manifest_history.h); empty: nowhere, every check starts afresh.
  std::filesystem::path manifest_history;
};

// Sets up a client from the update settings and the shell's identity.
// `version` must be a semantic version. The install settings get passive
// mode, no installer arguments and the system's temporary folder.
// Errors: kNoEndpointsText for an empty endpoint list; the system's error
// text when the running executable's path cannot be read; kNoExtractPathText
// when that path has no parent folder; the version parser's text.
Result<UpdateClient> make_update_client(const UpdateSettings& settings, std::string product_name,
                                        std::string_view version, std::vector<std::string> process_args,
                                        UpdateTarget target = build_target());

}  // namespace wrenfold::update
