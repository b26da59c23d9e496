/*
 * Checks how an installer file's name maps to an installer kind for a given operating system. .exe
 * is NSIS on both systems, .msi is MSI on Windows, and .run counts as NSIS only on Linux. Only an
 * exact lowercase final extension after a non-empty stem counts; any other name gives no kind.
 */
#include "update/installer_names.h"

#include <gtest/gtest.h>

namespace wrenfold::update {
namespace {

TEST(InstallerNames, TheExtensionDecidesPerOperatingSystem) {
  struct Case {
    std::string_view os;
    const char* name;
    std::optional<InstallerKind> kind;
  };
  const Case cases[] = {
      {"windows", "setup.exe", InstallerKind::nsis},
      {"linux", "setup.exe", InstallerKind::nsis},
      {"windows", "Reader.msi", InstallerKind::msi},
      {"linux", "wrenfold-reader-0.5.0-linux-x86_64.run", InstallerKind::nsis},
      // The Linux installer is no installer on Windows.
      {"windows", "wrenfold-reader-0.5.0-linux-x86_64.run", std::nullopt},
      {"linux", "setup.RUN", std::nullopt},
      {"linux", "setup.run.txt", std::nullopt},
      {"linux", ".run", std::nullopt},
      {"linux", "setup", std::nullopt},
      {"linux", "wrenfold-reader_0.5.0_amd64.deb", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(installer_kind_for_name(c.os, c.name), c.kind) << c.os << " " << c.name;
  }
}

TEST(InstallerNames, ThisBuildKnowsItsOwnInstallers) {
#if defined(__linux__)
  // The one-argument form judges by the system this test was built for.
  EXPECT_EQ(installer_kind_for_name("a.run"), InstallerKind::nsis);
#else
  EXPECT_EQ(installer_kind_for_name("a.run"), std::nullopt);
#endif
  EXPECT_EQ(installer_kind_for_name("a.exe"), InstallerKind::nsis);
}

}  // namespace
}  // namespace wrenfold::update
