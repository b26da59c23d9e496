/*
 * Maps an archive file's extension to an installer kind through a small table, where an entry
 * either holds for every OS or names one OS.
 */
#include "update/installer_names.h"

#include "update/platform_key.h"

namespace wrenfold::update {
namespace {

struct InstallerName {
  std::string_view os;  // empty: every operating system
  std::string_view extension;
  InstallerKind kind;
};

constexpr InstallerName kInstallerNames[] = {
    {"", ".exe", InstallerKind::nsis},
    {"", ".msi", InstallerKind::msi},
    {"linux", ".run", InstallerKind::nsis},
};

}  // namespace

std::optional<InstallerKind> installer_kind_for_name(std::string_view os, const std::filesystem::path& file) {
  // The extension keeps its leading dot and only the last one counts: "pkg.tar.run" gives ".run",
  // while "setup.EXE" matches no entry.
  const std::string extension = file.extension().string();
  for (const InstallerName& name : kInstallerNames) {
    // The first matching entry wins; no extension appears twice, so the order of the table does
    // not change the result.
    if ((name.os.empty() || name.os == os) && extension == name.extension) return name.kind;
  }
  return std::nullopt;
}

std::optional<InstallerKind> installer_kind_for_name(const std::filesystem::path& file) {
  return installer_kind_for_name(build_target().os, file);
}

}  // namespace wrenfold::update
