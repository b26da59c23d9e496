/*
 * Sorts a package into zip, NSIS executable, MSI or unknown by comparing its leading bytes with
 * fixed signatures, trying the zip forms first, then the executable, then the compound file.
 */
#include "update/package_form.h"

#include <algorithm>
#include <array>

namespace wrenfold::update {
namespace {

// False whenever `bytes` is shorter than `prefix`, so an empty or truncated package matches
// nothing and comes out unknown.
bool starts_with(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> prefix) {
  return bytes.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

constexpr std::array<std::uint8_t, 4> kZipLocalHeader{'P', 'K', 0x03, 0x04};
constexpr std::array<std::uint8_t, 4> kZipEmptyArchive{'P', 'K', 0x05, 0x06};
constexpr std::array<std::uint8_t, 4> kZipSpanned{'P', 'K', 0x07, 0x08};
constexpr std::array<std::uint8_t, 8> kZipSpannedSingle{'P', 'K', '0', '0', 'P', 'K', 0x03, 0x04};
constexpr std::array<std::uint8_t, 2> kWindowsExecutable{'M', 'Z'};
constexpr std::array<std::uint8_t, 8> kCompoundFile{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

}  // namespace

PackageForm detect_package_form(std::span<const std::uint8_t> package) {
  if (starts_with(package, kZipLocalHeader) || starts_with(package, kZipEmptyArchive) ||
      starts_with(package, kZipSpanned) || starts_with(package, kZipSpannedSingle))
    return PackageForm::zip;
  // Only two bytes are compared, so any package beginning with them is taken as an NSIS
  // executable.
  if (starts_with(package, kWindowsExecutable)) return PackageForm::nsis_exe;
  if (starts_with(package, kCompoundFile)) return PackageForm::msi;
  return PackageForm::unknown;
}

}  // namespace wrenfold::update
