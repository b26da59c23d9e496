// The installer folder of an update: made for the download, holding the
// package while it arrives, then the installer taken from it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "lib/threads/cancel_signal.h"
#include "lib/error.h"
#include "lib/result.h"
#include "update/client.h"

namespace wrenfold::update {

inline constexpr const char* kNoInstallerInArchiveText = "binary for the current target not found in the archive";
inline constexpr const char* kInvalidPackageText = "invalid updater binary format";

// The package file's name in the installer folder while it arrives and
// until the installer is taken from it.
inline constexpr const char* kPackageFileName = "package.part";

enum class InstallerKind { nsis, msi };

// A verified package, still as it arrived, in its installer folder.
struct DownloadedPackage {
  std::filesystem::path folder;  // owner-only, made for this update
  std::filesystem::path file;    // the package
};

struct InstallerOnDisk {
  InstallerKind kind = InstallerKind::nsis;
  std::filesystem::path installer;  // the file to start (NSIS) or install (MSI)
  std::filesystem::path folder;     // the temporary folder holding it
  // True when the file is the package itself (not unpacked from an
  // archive).
  bool written_from_package = false;
};

// Six characters from [A-Za-z0-9] drawn from the secure generator.
std::string random_folder_suffix();

// Makes a new owner-only folder "<product>-<version>-updater-<six random
// characters>" in `temp_folder`. The folder is created exclusively: a name
// that is taken (by anything) is never used; a new one is drawn instead.
// Error: the system's error text.
Result<std::filesystem::path> make_installer_folder(const std::filesystem::path& temp_folder,
                                                    std::string_view product_name, std::string_view version);

// Removes an installer folder and everything in it; errors are ignored.
void remove_installer_folder(const std::filesystem::path& folder);

// Takes the installer out of a verified package. On every failure the
// installer folder is removed.
// - A ZIP archive: unpacked into the folder within `install.limits` (the
//   package file itself is gone from the folder once the archive is open);
//   then the folder's top level must hold exactly one regular file that
//   installer_kind_for_name() names an installer ("exe" NSIS, "msi" MSI,
//   "run" on Linux): none is
//   kNoInstallerInArchiveText, several are refused naming them.
// - "MZ": the package becomes "<product>-<version>-installer.exe" (NSIS).
// - The Windows Installer signature: the same with ".msi" (MSI).
// - Anything else: kInvalidPackageText.
// Raising `cancel` stops an unpacking archive (kind cancelled).
// Errors besides: the archive reader's text, the limits' texts (kind
// too_large), the system's error text.
Outcome<InstallerOnDisk> prepare_installer(const DownloadedPackage& package, const InstallSettings& install,
                                           std::string_view version,
                                           const std::shared_ptr<threads::CancelSignal>& cancel = {});

}  // namespace wrenfold::update
