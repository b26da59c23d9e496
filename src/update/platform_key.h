// The machine an update is chosen for: operating system, architecture and
// how this build was packaged, and the platform keys made from them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenfold::update {

struct UpdateTarget {
  std::string os;    // "windows", "linux"
  std::string arch;  // "x86_64", "aarch64", ...
  // The last three letters of the packaging marker: "DEB", "RPM", "APP",
  // "MSI", "NSS", or anything else for an unknown packaging.
  std::string bundle_marker_suffix;
};

// The bundle-type name for a packaging marker suffix: "deb", "rpm",
// "appimage", "msi", "nsis"; nothing for any other suffix.
std::optional<std::string> bundle_type_name(std::string_view marker_suffix);

// bundle_type_name(), or "unknown" where a name is needed anyway.
std::string bundle_type_name_or_unknown(std::string_view marker_suffix);

// The keys an update manifest's platform entry is looked up by, in order:
// "<os>-<arch>-<bundle type>" (only for a known bundle type), then
// "<os>-<arch>".
std::vector<std::string> fallback_platform_keys(const UpdateTarget& target);

// `keys` written as ["windows-x86_64-nsis", "windows-x86_64"]: each in double
// quotes, separated by a comma and a blank, in square brackets.
std::string format_key_list(const std::vector<std::string>& keys);

// The target of the running build: its operating system and architecture,
// and the packaging recorded at build time (NSS on Windows when none was
// recorded).
UpdateTarget build_target();

}  // namespace wrenfold::update
