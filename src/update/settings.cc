/*
 * Rejects an endpoint list at its first entry that does not parse as a URL or whose scheme is not
 * https; an empty list passes.
 */
#include "update/settings.h"

#include "lib/url/url.h"

namespace wrenfold::update {

Status validate_endpoints(const std::vector<std::string>& endpoints) {
  for (const auto& endpoint : endpoints) {
    auto parsed = url::parse(endpoint);
    if (!parsed) return fail(parsed.error());
    if (parsed->scheme != "https") return fail(kInsecureEndpointText);
  }
  return {};
}

}  // namespace wrenfold::update
