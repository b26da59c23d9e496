/*
 * Checks how a bundle-type code maps to a lowercase bundle name, and how an update target (os,
 * arch, bundle code) becomes the ordered list of platform keys to try, along with that list's
 * bracketed text form. Codes match exactly and case-sensitively, so a lowercase or spelled-out
 * code gives no name, which the "_or_unknown" variant turns into "unknown". The keys run from most
 * specific to least, ending with the bare os-arch key.
 */
#include "update/platform_key.h"

#include <gtest/gtest.h>

namespace wrenfold::update {
namespace {

TEST(PlatformKey, BundleTypeNames) {
  EXPECT_EQ(bundle_type_name("DEB"), "deb");
  EXPECT_EQ(bundle_type_name("RPM"), "rpm");
  EXPECT_EQ(bundle_type_name("APP"), "appimage");
  EXPECT_EQ(bundle_type_name("MSI"), "msi");
  EXPECT_EQ(bundle_type_name("NSS"), "nsis");
  // Each of these is refused, including the empty code and the lowercase form of a known code, so
  // only the exact uppercase codes above are recognised.
  for (std::string_view other : {"", "nss", "EXE", "NSIS", "DMG"}) {
    EXPECT_EQ(bundle_type_name(other), std::nullopt) << other;
    EXPECT_EQ(bundle_type_name_or_unknown(other), "unknown") << other;
  }
}

TEST(PlatformKey, WindowsNsisBuildTriesInstallerKeyFirst) {
  UpdateTarget windows{"windows", "x86_64", "NSS"};
  auto keys = fallback_platform_keys(windows);
  // The bundle-specific key comes first and the bare os-arch key second, so a manifest without an
  // installer-specific entry still matches.
  EXPECT_EQ(keys, (std::vector<std::string>{"windows-x86_64-nsis", "windows-x86_64"}));
  EXPECT_EQ(format_key_list(keys), R"(["windows-x86_64-nsis", "windows-x86_64"])");
}

TEST(PlatformKey, UnknownBundleGivesOnlyTheBareKey) {
  UpdateTarget linux_build{"linux", "aarch64", ""};
  auto keys = fallback_platform_keys(linux_build);
  EXPECT_EQ(keys, std::vector<std::string>{"linux-aarch64"});
  EXPECT_EQ(format_key_list(keys), R"(["linux-aarch64"])");
  // An empty key list still formats as a pair of brackets.
  EXPECT_EQ(format_key_list({}), "[]");
}

TEST(PlatformKey, OtherBundleTypes) {
  EXPECT_EQ(fallback_platform_keys({"linux", "x86_64", "APP"}).front(), "linux-x86_64-appimage");
  EXPECT_EQ(fallback_platform_keys({"windows", "x86_64", "MSI"}).front(), "windows-x86_64-msi");
  EXPECT_EQ(fallback_platform_keys({"linux", "x86_64", "DEB"}).front(), "linux-x86_64-deb");
}

TEST(PlatformKey, RunningBuildTarget) {
  UpdateTarget target = build_target();
#if defined(__linux__)
  EXPECT_EQ(target.os, "linux");
#endif
#if defined(__x86_64__)
  EXPECT_EQ(target.arch, "x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(target.arch, "aarch64");
#endif
  EXPECT_FALSE(target.arch.empty());
  // For the running build, the last fallback is the bare os-arch key, as in the fixed targets
  // above.
  EXPECT_EQ(fallback_platform_keys(target).back(), target.os + "-" + target.arch);
}

}  // namespace
}  // namespace wrenfold::update
