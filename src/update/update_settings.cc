/*
 * Reads the update settings built into this binary and refuses them unless every endpoint is an
 * https URL.
 */
#include "update/update_settings.h"

#include "build_settings.h"
#include "platform/url.h"

namespace wrenfold::update {

Status validate_endpoints(const std::vector<std::string>& endpoints) {
  for (const auto& endpoint : endpoints) {
    auto parsed = url::parse(endpoint);
    if (!parsed) return fail(parsed.error());
    if (parsed->scheme != "https") return fail(kInsecureEndpointText);
  }
  return {};
}

Result<UpdateSettings> read_update_settings() {
  UpdateSettings settings;
  // kUpdateEndpoints ends with a null pointer; the entries before it are copied in order.
  for (const char* const* e = build::kUpdateEndpoints; *e != nullptr; ++e) {
    settings.endpoints.emplace_back(*e);
  }
  settings.pubkey = build::kUpdatePubkey;
  settings.extra_ca_pem = build::kUpdateCaPem;
  // Validation runs after all fields are filled; an empty endpoint list passes here.
  if (auto valid = validate_endpoints(settings.endpoints); !valid) return fail(valid.error());
  return settings;
}

}  // namespace wrenfold::update
