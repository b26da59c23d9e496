// The update settings compiled into the shell: where to ask for updates,
// the keys releases may be signed with, and extra trust for test builds.
#pragma once

#include <string>
#include <vector>

#include "lib/result.h"

namespace wrenfold::update {

inline constexpr const char* kInsecureEndpointText =
    "The configured updater endpoint must use a secure protocol like `https`.";

struct UpdateSettings {
  std::vector<std::string> endpoints;  // tried in order
  std::vector<std::string> pubkeys;    // base64 of each trusted minisign public key file
  std::string extra_ca_pem;            // extra PEM trust anchors; empty in releases
  // Whether the manifest must come with its signature (latest.json.minisig)
  // by one of `pubkeys`; off only for a publisher whose server cannot serve
  // a second file.
  bool require_manifest_signature = true;
};

// Checks a list of endpoints: every one must be an https URL.
Status validate_endpoints(const std::vector<std::string>& endpoints);

// The settings compiled into this build of the shell, validated.
Result<UpdateSettings> read_update_settings();

}  // namespace wrenfold::update
