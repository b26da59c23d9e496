// The update manifest: a response body read as JSON, then as a manifest,
// then the platform entry chosen from it.
// Invariants: an accepted manifest has exactly one of the per-platform and
// single-platform forms; its version's text parses to the same version;
// every package URL is a serialised URL that parses to itself; the chosen
// entry is one of the manifest's.
#include "fuzz_support.h"
#include "lib/semver/semver.h"
#include "lib/url/url.h"
#include "lib/json/json_document.h"
#include "update/manifest.h"

namespace {

using namespace wrenfold;
using fuzz::check;

void check_entry(const update::PlatformEntry& entry) {
  auto parsed = url::parse(entry.url);
  check(parsed.has_value(), "a package URL parses");
  fuzz::check_equal(parsed->href(), entry.url, "a package URL is serialised");
}

bool same_entry(const update::PlatformEntry& a, const update::PlatformEntry& b) {
  return a.url == b.url && a.signature == b.signature;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto document = json::parse_json_document(fuzz::as_text(data, size));
  if (!document) return 0;
  auto manifest = update::read_manifest(*document);
  if (!manifest) return 0;

  check(manifest->platforms.has_value() != manifest->single.has_value(), "exactly one form of platform entries");
  auto version = semver::parse(manifest->version.to_string());
  check(version && semver::equal_exact(*version, manifest->version), "the version's text gives the same version");
  check(manifest->pub_date.has_value() == manifest->pub_date_value.has_value(), "a publication date is read");

  if (manifest->single) check_entry(*manifest->single);
  if (manifest->platforms) {
    for (const auto& [key, entry] : *manifest->platforms) check_entry(entry);
  }

  const update::UpdateTarget target{.os = "linux", .arch = "x86_64", .bundle_marker_suffix = "DEB"};
  for (const std::optional<std::string>& configured : {std::optional<std::string>(), std::optional<std::string>("linux-x86_64")}) {
    auto chosen = update::choose_platform_entry(*manifest, target, configured);
    if (!chosen) continue;
    if (manifest->single) {
      check(same_entry(*chosen, *manifest->single), "the single entry is chosen");
    } else {
      bool found = false;
      for (const auto& [key, entry] : *manifest->platforms) found = found || same_entry(*chosen, entry);
      check(found, "the chosen entry is one of the manifest's");
    }
  }
  return 0;
}
