// The update settings of one build of the shell. Compiled into each shell
// executable with that build's generated update_build_settings.h.
#include "update/settings.h"
#include "update_build_settings.h"

namespace wrenfold::update {

Result<UpdateSettings> read_update_settings() {
  UpdateSettings settings;
  for (const char* const* e = build::kUpdateEndpoints; *e != nullptr; ++e) {
    settings.endpoints.emplace_back(*e);
  }
  for (const char* const* k = build::kUpdatePubkeys; *k != nullptr; ++k) {
    settings.pubkeys.emplace_back(*k);
  }
  settings.extra_ca_pem = build::kUpdateCaPem;
  settings.require_manifest_signature = build::kRequireManifestSignature;
  if (auto valid = validate_endpoints(settings.endpoints); !valid) return fail(valid.error());
  return settings;
}

}  // namespace wrenfold::update
