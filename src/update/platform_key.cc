/*
 * Describes the running build as an operating system, architecture and packaging, all fixed at
 * compile time, and turns that description into the ordered platform keys an update manifest is
 * searched with.
 */
#include "update/platform_key.h"

#include "build_settings.h"

namespace wrenfold::update {
namespace {

constexpr std::string_view compiled_os() {
#if defined(_WIN32)
  return "windows";
#elif defined(__APPLE__)
  return "macos";
#elif defined(__linux__)
  return "linux";
#else
  return "unknown";
#endif
}

constexpr std::string_view compiled_arch() {
#if defined(__x86_64__) || defined(_M_X64)
  return "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
  return "aarch64";
#elif defined(__i386__) || defined(_M_IX86)
  return "i686";
#elif defined(__arm__) || defined(_M_ARM)
  return "armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "riscv64";
#else
  return "unknown";
#endif
}

}  // namespace

// Exact, case-sensitive match: "deb" or "NSIS" gives nothing.
std::optional<std::string> bundle_type_name(std::string_view marker_suffix) {
  if (marker_suffix == "DEB") return "deb";
  if (marker_suffix == "RPM") return "rpm";
  if (marker_suffix == "APP") return "appimage";
  if (marker_suffix == "MSI") return "msi";
  if (marker_suffix == "NSS") return "nsis";
  return std::nullopt;
}

std::string bundle_type_name_or_unknown(std::string_view marker_suffix) {
  return bundle_type_name(marker_suffix).value_or("unknown");
}

// E.g. windows, x86_64, "NSS" gives ["windows-x86_64-nsis", "windows-x86_64"]; an unknown suffix
// gives only "windows-x86_64".
std::vector<std::string> fallback_platform_keys(const UpdateTarget& target) {
  std::string base = target.os + "-" + target.arch;
  std::vector<std::string> keys;
  if (auto bundle = bundle_type_name(target.bundle_marker_suffix)) keys.push_back(base + "-" + *bundle);
  keys.push_back(std::move(base));
  return keys;
}

// An empty list gives "[]".
std::string format_key_list(const std::vector<std::string>& keys) {
  std::string text = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i != 0) text += ", ";
    text += "\"" + keys[i] + "\"";
  }
  text += "]";
  return text;
}

UpdateTarget build_target() {
  UpdateTarget target;
  target.os = std::string(compiled_os());
  target.arch = std::string(compiled_arch());
  target.bundle_marker_suffix = build::kBundleType;
#if defined(_WIN32)
  // A Windows build with no recorded packaging is treated as NSIS; other systems keep the empty
  // suffix, which names no bundle type.
  if (target.bundle_marker_suffix.empty()) target.bundle_marker_suffix = "NSS";
#endif
  return target;
}

}  // namespace wrenfold::update
