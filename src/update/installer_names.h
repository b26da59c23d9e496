// Which top-level files of an update archive are installers, told by the
// extension of their name, for the operating system the shell runs on.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "update/installer_on_disk.h"

namespace wrenfold::update {

// The installer kind of an archive's top-level file named `file` on `os`
// ("windows", "linux", ... as UpdateTarget names it); nothing when the file
// is not an installer there. The extension must match exactly (case
// included):
// - "exe": NSIS, everywhere;
// - "msi": MSI, everywhere;
// - "run": the self-extracting Linux installer, on Linux only; it takes the
//   NSIS installer's switches (/S, /P, /UPDATE, /R, /ARGS ...).
std::optional<InstallerKind> installer_kind_for_name(std::string_view os, const std::filesystem::path& file);

// The same on the operating system this shell was built for.
std::optional<InstallerKind> installer_kind_for_name(const std::filesystem::path& file);

}  // namespace wrenfold::update
