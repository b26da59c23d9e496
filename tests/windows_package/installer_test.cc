// The installers under Wine: the NSIS installer's silent install and
// uninstall, the update flags (/P /UPDATE /R /ARGS) with a test installer
// whose program records its arguments, the wait for a running shell, the
// shell's own installer hand-over from a real ZIP package, and the MSI
// package under msiexec.
#include <windows.h>
#include <knownfolders.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "installer_test_paths.h"
#include "package_test_support.h"

namespace {

using namespace std::chrono_literals;
using namespace wrenfold::test::win;
namespace fs = std::filesystem;

constexpr auto kInstallLimit = 120s;
const std::wstring kUninstallKeys = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const std::wstring kProductKey = kUninstallKeys + L"com.harlowmede.wrenfoldreader";
const std::wstring kRecorderKey = kUninstallKeys + L"com.harlowmede.wrenfoldreader.recorder-test";
constexpr const char* kForwarded = "--foo\na b c\nx/y\n";

fs::path default_install_folder() { return known_folder(FOLDERID_LocalAppData) / L"Programs" / L"Wrenfold Reader"; }

fs::path start_menu_shortcut(const wchar_t* name) { return known_folder(FOLDERID_Programs) / name; }

// Runs an installed NSIS uninstaller in place (it would copy itself away
// and return at once otherwise) and waits for it.
std::optional<DWORD> uninstall(const fs::path& folder) {
  return run(quoted(folder / L"uninstall.exe") + L" /S _?=" + folder.wstring(), kInstallLimit);
}

TEST(NsisInstaller, SilentInstallPutsEveryFileInTheUsersProgramsFolderAndUninstalls) {
  // A run that ended early may have left its install behind.
  fs::path folder = default_install_folder();
  RegDeleteTreeW(HKEY_CURRENT_USER, kProductKey.c_str());
  fs::remove_all(folder);

  ASSERT_EQ(run(quoted(kNsisInstaller) + L" /S", kInstallLimit), 0u);

  for (const wchar_t* file : {L"wrenfold-reader.exe", L"WebView2Loader.dll", L"core\\wrenfold-reader-core.exe",
                              L"uninstall.exe"}) {
    EXPECT_TRUE(fs::is_regular_file(folder / file)) << fs::path(file).string();
  }
  EXPECT_EQ(read_file(folder / L"wrenfold-reader.exe"), read_file(fs::path(kStageDir) / L"wrenfold-reader.exe"));
  EXPECT_EQ(read_file(folder / L"WebView2Loader.dll"), read_file(fs::path(kStageDir) / L"WebView2Loader.dll"));
  EXPECT_EQ(user_registry_text(kProductKey, L"InstallLocation"), folder.wstring());
  EXPECT_EQ(user_registry_text(kProductKey, L"DisplayVersion"), std::wstring(kVersion));
  EXPECT_EQ(user_registry_text(kProductKey, L"UninstallString"), quoted(folder / L"uninstall.exe"));
  EXPECT_TRUE(fs::is_regular_file(start_menu_shortcut(L"Wrenfold Reader.lnk")));

  ASSERT_EQ(uninstall(folder), 0u);
  EXPECT_FALSE(fs::exists(folder / L"wrenfold-reader.exe"));
  EXPECT_FALSE(fs::exists(folder / L"WebView2Loader.dll"));
  EXPECT_FALSE(fs::exists(folder / L"core"));
  EXPECT_FALSE(user_registry_key_exists(kProductKey));
  EXPECT_FALSE(fs::exists(start_menu_shortcut(L"Wrenfold Reader.lnk")));
  fs::remove_all(folder);
}

// The test installer: the same installer script with the recorder as the
// shell, installed into a folder of the test's own.
class RecorderInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, kRecorderKey.c_str());
    ASSERT_EQ(run(quoted(kRecorderSetup) + L" /S /D=" + folder().wstring(), kInstallLimit), 0u);
    ASSERT_TRUE(fs::is_regular_file(program()));
    ASSERT_EQ(user_registry_text(kRecorderKey, L"InstallLocation"), folder().wstring());
  }
  void TearDown() override {
    (void)uninstall(folder());
    RegDeleteTreeW(HKEY_CURRENT_USER, kRecorderKey.c_str());
  }

  fs::path folder() const { return temp_.path() / L"Recorder app"; }
  fs::path program() const { return folder() / L"wrenfold-reader.exe"; }
  fs::path recorded() const { return folder() / L"recorded-args.txt"; }

  TempFolder temp_;
};

TEST_F(RecorderInstall, UpdateReplacesTheFilesKeepsTheDataAndRelaunchesWithExactlyTheArguments) {
  write_file(program(), "an older shell");
  write_file(folder() / L"core" / L"left-over.txt", "from the older version");
  fs::path data_file = known_folder(FOLDERID_LocalAppData) / L"WrenfoldReaderDesktopSpike" /
                       (L"installer-test-" + std::to_wstring(GetCurrentProcessId()) + L".txt");
  write_file(data_file, "the user's data");

  EXPECT_EQ(run(quoted(kRecorderSetup) + L" /P /UPDATE /R /ARGS --foo \"a b c\" \"x/y\"", kInstallLimit), 0u);

  ASSERT_TRUE(wait_for_file(recorded(), 60s)) << "the installed program was not started";
  EXPECT_EQ(read_file(recorded()), kForwarded);
  EXPECT_EQ(read_file(program()), read_file(kRecorderExe));
  EXPECT_TRUE(fs::is_regular_file(folder() / L"core" / L"wrenfold-reader-core.exe"));
  EXPECT_FALSE(fs::exists(folder() / L"core" / L"left-over.txt"));
  EXPECT_EQ(read_file(data_file), "the user's data");
  fs::remove(data_file);
}

TEST_F(RecorderInstall, UpdateWaitsForTheRunningShellToEndBeforeReplacingFiles) {
  fs::path release = temp_.path() / L"release";
  Process shell = start(quoted(program()), L"WRENFOLD_RECORDER_HOLD", release.c_str());
  ASSERT_TRUE(shell.handle());
  ASSERT_TRUE(wait_for_file(recorded(), 30s)) << "the installed program did not start";

  Process installer = start(quoted(kRecorderSetup) + L" /S /UPDATE");
  ASSERT_TRUE(installer.handle());
  // Still waiting while the shell runs.
  EXPECT_FALSE(installer.wait(2s).has_value());

  write_file(release, "");
  EXPECT_EQ(shell.wait(30s), 0u);
  EXPECT_EQ(installer.wait(kInstallLimit), 0u);
  EXPECT_EQ(read_file(program()), read_file(kRecorderExe));
}

TEST_F(RecorderInstall, HandOverStartsTheInstallerOfAnExtractedPackageWhichRelaunchesTheShell) {
  fs::remove(recorded());
  // The driver runs the shell's own hand-over code: extract the ZIP, start
  // the installer with ShellExecuteW, end with exit code 0.
  EXPECT_EQ(run(quoted(kHandoverDriver) + L" " + quoted(kRecorderPackage) + L" --foo \"a b c\" x/y", 60s), 0u);

  ASSERT_TRUE(wait_for_file(recorded(), 120s)) << "the installer did not relaunch the shell";
  EXPECT_EQ(read_file(recorded()), kForwarded);
}

TEST(MsiInstaller, InstallsSilentlyForTheUserAndUninstalls) {
  fs::path folder = default_install_folder();
  fs::remove_all(folder);
  wchar_t system[MAX_PATH];
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
  std::wstring msiexec = quoted(fs::path(system) / L"msiexec.exe");

  ASSERT_EQ(run(msiexec + L" /i " + quoted(kMsiInstaller) + L" /qn", kInstallLimit), 0u);
  for (const wchar_t* file : {L"wrenfold-reader.exe", L"WebView2Loader.dll", L"core\\wrenfold-reader-core.exe"}) {
    EXPECT_TRUE(fs::is_regular_file(folder / file)) << fs::path(file).string();
  }
  EXPECT_EQ(read_file(folder / L"wrenfold-reader.exe"), read_file(fs::path(kStageDir) / L"wrenfold-reader.exe"));
  EXPECT_TRUE(fs::is_regular_file(start_menu_shortcut(L"Wrenfold Reader.lnk")));

  ASSERT_EQ(run(msiexec + L" /x " + quoted(kMsiInstaller) + L" /qn", kInstallLimit), 0u);
  EXPECT_FALSE(fs::exists(folder / L"wrenfold-reader.exe"));
  EXPECT_FALSE(fs::exists(start_menu_shortcut(L"Wrenfold Reader.lnk")));
}

}  // namespace
