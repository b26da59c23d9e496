// Putting an update package's installer on disk: recognising the package,
// making the temporary folder, and unpacking or writing the installer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace wrenfold::update {

inline constexpr const char* kNoInstallerInArchiveText = "binary for the current target not found in the archive";
inline constexpr const char* kInvalidPackageText = "invalid updater binary format";

enum class InstallerKind { nsis, msi };

struct InstallerOnDisk {
  InstallerKind kind = InstallerKind::nsis;
  std::filesystem::path installer;  // the file to start (NSIS) or install (MSI)
  std::filesystem::path folder;     // the temporary folder holding it
  // True when the file was written from a package that is itself an
  // installer (not unpacked from an archive).
  bool written_from_package = false;
};

// Six characters from [A-Za-z0-9] drawn from the secure generator.
std::string random_folder_suffix();

// Makes a new owner-only folder "<product>-<version>-updater-<six random
// characters>" in `temp_folder` (a name that is taken is never reused), then:
// - a ZIP archive: extracts it there safely and takes the first top-level
//   regular file, in the order the folder lists them, whose extension is
//   exactly "exe" (NSIS) or "msi" (MSI); none: kNoInstallerInArchiveText;
// - "MZ": writes "<product>-<version>-installer.exe" there (NSIS);
// - the Windows Installer signature: the same with ".msi" (MSI);
// - anything else: kInvalidPackageText, before anything is made.
// Errors besides: the archive reader's text, the system's error text.
Result<InstallerOnDisk> put_installer_on_disk(std::span<const std::uint8_t> package, const std::filesystem::path& temp_folder,
                                              std::string_view product_name, std::string_view version);

}  // namespace wrenfold::update
