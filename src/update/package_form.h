// Telling an update package's form from its first bytes.
#pragma once

#include <cstdint>
#include <span>

namespace wrenfold::update {

enum class PackageForm {
  zip,       // an archive holding the installer
  nsis_exe,  // a Windows executable: the NSIS installer itself
  msi,       // a Windows Installer database
  unknown,   // anything else: not installable
};

// Checked in this order:
// - zip: at least 4 bytes "PK" 03 04, "PK" 05 06 or "PK" 07 08; or at least
//   8 bytes "PK00PK" 03 04 (a spanned archive's marker);
// - nsis_exe: "MZ";
// - msi: at least 8 bytes D0 CF 11 E0 A1 B1 1A E1.
PackageForm detect_package_form(std::span<const std::uint8_t> package);

}  // namespace wrenfold::update
