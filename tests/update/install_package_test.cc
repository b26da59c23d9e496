// Handing packages to their installers: real archives, real files in a
// temporary folder, and a real installer process (a shell script standing
// in for the NSIS installer). The hand-over never ends the process.
#include "update/install_package.h"

#include <sys/stat.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/zip/zip_extract.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/system_error.h"
#include "support/temp_folder.h"
#include "support/zip_builder.h"
#include "update/installer_handover.h"
#include "update/installer_on_disk.h"

namespace wrenfold::update {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using namespace std::chrono_literals;


using testing::make_zip;
using testing::ZipEntry;

// Copies each char of `text` into a byte vector so packages can be written as strings. A
// string_view built from a bare literal stops at the first NUL, so callers whose bytes contain one
// pass std::string(ptr, n) with an explicit length.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); }

// What the update run does with a verified package: it lies in a new
// installer folder as the download left it, the installer is taken from it,
// then handed over.
Status install_package(const OfferedUpdate& update, std::span<const std::uint8_t> bytes,
                       InstallerHandover& handover) {
  // The folder is new for each install and lies under the offer's temp folder. If it cannot be
  // made, its error becomes the Status before any package byte is written.
  auto folder = make_installer_folder(update.install.temp_folder, update.install.product_name, update.version);
  if (!folder) return fail(folder.error());
  // The package sits inside the new folder under kPackageFileName, where prepare_installer expects
  // the download to have left it.
  DownloadedPackage package{*folder, *folder / kPackageFileName};
  {
    // The stream is scoped so the file is flushed and closed before prepare_installer opens it by
    // path.
    std::ofstream out(package.file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // prepare_installer's error carries a kind and a text, and only the text reaches the Status
  // here. The limit and cancel tests further down call prepare_installer directly to check the
  // kind.
  auto installer = prepare_installer(package, update.install, update.version);
  if (!installer) return fail(installer.error().text);
  // On success the tests expect the handover calls start, before_exit and end_process in that
  // order. When the start fails, they expect only start.
  return install_update(update, *installer, handover);
}


// Everything an install did, in order.
struct Recorder {
  // One entry per handover call ("start", "cleanup" or "end"). Tests compare the whole sequence,
  // so both order and count matter.
  std::vector<std::string> events;
  // Stays empty until start runs, so a test can tell an install that never started from one that
  // started the wrong program.
  std::optional<fs::path> program;
  std::string parameters;
};

// Records each step of the hand-over; starts the installer for real when
// `real_start` is set (otherwise the start only succeeds); never ends the
// process.
class RecordingHandover : public InstallerHandover {
 public:
  explicit RecordingHandover(Recorder& recorder) : recorder_(recorder) {}

  // Program and parameters are recorded before the real start, so they can be checked even when it
  // fails. With real_start, start_detached's Status is returned unchanged, and its error becomes
  // the install's error.
  Status start(const fs::path& program, std::string_view parameters) override {
    recorder_.events.push_back("start");
    recorder_.program = program;
    recorder_.parameters = std::string(parameters);
    if (real_start) return platform::start_detached(program, parameters);
    return {};
  }
  void before_exit() override { recorder_.events.push_back("cleanup"); }
  // Only records, so the test process keeps running after an install that would otherwise end it.
  void end_process() override { recorder_.events.push_back("end"); }

  // offer() sets this on every call, so each offer decides how the next install starts.
  bool real_start = false;

 private:
  // Bound to the fixture's recorder_, so assigning recorder_ = {} inside a loop clears what this
  // handover writes to.
  Recorder& recorder_;
};

class InstallPackageTest : public ::testing::Test {
 protected:
  // Each test gets its own "tmp" under a fresh root, so updater_folders sees only what this test
  // made. SYSTEMROOT is cleared so the msiexec path does not depend on the machine; tests that
  // need it set it themselves.
  void SetUp() override {
    temp_ = temp_root_.path() / "tmp";
    fs::create_directories(temp_);
    ::unsetenv("SYSTEMROOT");
  }

  // An offer of 0.5.0 installing into temp_; `real_start` starts the
  // program for real, otherwise the start is only recorded and succeeds.
  OfferedUpdate offer(bool real_start, std::vector<std::string> forwarded = {}) {
    OfferedUpdate update;
    update.version = "0.5.0";
    update.current_version = "0.4.9";
    update.install.product_name = "Wrenfold Reader";
    // The first process argument is the program itself. Tests expect only the entries after it to
    // be forwarded after /ARGS or in LAUNCHAPPARGS.
    update.install.process_args = {"/opt/wrenfold/wrenfold-reader"};
    update.install.process_args.insert(update.install.process_args.end(), forwarded.begin(), forwarded.end());
    update.install.temp_folder = temp_;
    // The extractor is injected, here passing archive, target folder, limits and cancel signal
    // straight to zip::extract_zip.
    update.install.extract_zip = [](std::FILE* archive, const fs::path& into, const zip::ExtractLimits& limits,
                                    const std::shared_ptr<threads::CancelSignal>& cancel) {
      return zip::extract_zip(archive, into, limits, cancel);
    };
    handover_.real_start = real_start;
    return update;
  }

  // An install of `update` through the recording hand-over.
  Status install_package(const OfferedUpdate& update, std::span<const std::uint8_t> bytes) {
    // The qualified name picks the free install_package above; unqualified, this member would hide
    // it.
    return update::install_package(update, bytes, handover_);
  }

  // The folders made in temp_.
  std::vector<fs::path> updater_folders() const {
    std::vector<fs::path> folders;
    // Lists every entry in temp_, files as well as folders, so any leftover counts against the
    // IsEmpty checks.
    for (const auto& entry : fs::directory_iterator(temp_)) folders.push_back(entry.path());
    return folders;
  }

  testing::TempFolder temp_root_;
  fs::path temp_;
  Recorder recorder_;
  // Declared after recorder_, so the reference binds to an already constructed Recorder.
  RecordingHandover handover_{recorder_};
};

// A stand-in installer: records its working folder and arguments, each
// followed by a NUL byte, in `record`.
std::string recording_installer(const fs::path& record) {
  // The script writes to "<record>.part" and then renames it, so the record appears only when
  // complete. The first field is the working folder, then one field per argument. NUL endings keep
  // spaces, quotes and empty arguments exact.
  return "#!/bin/sh\n"
         "{ printf '%s\\0' \"$(pwd)\"; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > \"" +
         record.string() + ".part\" && mv \"" + record.string() + ".part\" \"" + record.string() + "\"\n";
}

// start_detached returns before the script has run, so this polls up to 2000 times at 10 ms, about
// 20 s. It returns nullopt if no record appears.
std::optional<std::vector<std::string>> wait_for_record(const fs::path& record) {
  for (int i = 0; i < 2000 && !fs::exists(record); ++i) std::this_thread::sleep_for(10ms);
  if (!fs::exists(record)) return std::nullopt;
  std::string text = testing::read_file(record);
  std::vector<std::string> fields;
  std::size_t start = 0;
  // Splits on NUL. Because every field ends in NUL, nothing is left over at the end, while an
  // empty argument still yields a field: "a\0\0b\0" gives "a", "", "b".
  for (std::size_t nul; (nul = text.find('\0', start)) != std::string::npos; start = nul + 1)
    fields.push_back(text.substr(start, nul - start));
  return fields;
}

TEST_F(InstallPackageTest, ZipInstallerAtTopLevelIsStartedWithTheForwardedArguments) {
  const fs::path record = temp_root_ / "installer-record";
  // Spaces, backslashes, embedded quotes and an empty string check that each argument reaches the
  // installer byte for byte.
  const std::vector<std::string> forwarded = {"--foo",        "a b c", "/x/y", R"(C:\Program Files\Wrenfold\)",
                                              R"(say "hi" \")", "",      "--lang=zh-CN"};
  // Only the top-level setup.exe is the installer; docs/other.exe, inside a folder, is not a
  // candidate.
  auto package = make_zip({{"readme.txt", "Wrenfold Reader 0.5.0"},
                           {.name = "docs/", .folder = true},
                           {"docs/other.exe", "not this one"},
                           {"setup.exe", recording_installer(record)}});
  ASSERT_FALSE(package.empty());

  Status installed = install_package(offer(true, forwarded), package);
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_THAT(recorder_.events, ElementsAre("start", "cleanup", "end"));

  auto folders = updater_folders();
  ASSERT_EQ(folders.size(), 1u);
  const std::string name = folders[0].filename().string();
  // The folder name is "<product>-<version>-updater-" followed by six letters or digits.
  EXPECT_TRUE(std::regex_match(name, std::regex("Wrenfold Reader-0\\.5\\.0-updater-[A-Za-z0-9]{6}"))) << name;
  // Only the owner may read, write or enter the installer folder.
  EXPECT_EQ(fs::status(folders[0]).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(recorder_.program, folders[0] / "setup.exe");

  auto fields = wait_for_record(record);
  ASSERT_TRUE(fields) << "the installer did not run";
  ASSERT_FALSE(fields->empty());
  // The installer runs in the test's own working folder, not in the installer folder.
  EXPECT_EQ(fields->front(), fs::current_path().string()) << "no working folder of its own";
  // The default mode yields the same NSIS switches as the passive row of the mode table below,
  // followed by the forwarded arguments.
  std::vector<std::string> expected = {"/P", "/UPDATE", "/R", "/ARGS"};
  expected.insert(expected.end(), forwarded.begin(), forwarded.end());
  EXPECT_THAT(std::vector<std::string>(fields->begin() + 1, fields->end()), ElementsAreArray(expected));
  // The archive's files stay for the installer.
  EXPECT_TRUE(fs::exists(folders[0] / "readme.txt"));
}

// Each archive lacks a top-level entry ending in lowercase ".exe" or ".msi". A nested installer,
// uppercase or mixed-case extensions, near-miss names and a folder named setup.exe are all
// rejected the same way.
TEST_F(InstallPackageTest, ArchiveEntriesThatDoNotNameATopLevelInstaller) {
  const std::vector<std::vector<ZipEntry>> archives = {
      {{.name = "app/", .folder = true}, {"app/setup.exe", "MZ"}, {"app/readme.txt", "x"}},
      {{"setup.EXE", "MZ"}, {"setup.Msi", "x"}},
      {{"setup.exe.txt", "MZ"}, {"setupexe", "MZ"}, {".exe", "MZ"}},
      {{.name = "setup.exe/", .folder = true}, {"setup.exe/inner.txt", "x"}},
  };
  for (const auto& entries : archives) {
    SCOPED_TRACE(entries.front().name);
    Status installed = install_package(offer(false), make_zip(entries));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "binary for the current target not found in the archive");
    EXPECT_THAT(recorder_.events, IsEmpty());
    // The installer folder made for the failed install is removed again before the next archive is
    // tried.
    EXPECT_THAT(updater_folders(), IsEmpty()) << "a failed install leaves no folder behind";
  }
}

// An extracted .msi is run through msiexec under SYSTEMROOT's System32. The forwarded arguments go
// into LAUNCHAPPARGS, not after /ARGS.
TEST_F(InstallPackageTest, ArchiveInstallerKindFollowsTheExtension) {
  ::setenv("SYSTEMROOT", R"(C:\Windows)", 1);
  Status installed = install_package(offer(false, {"--foo"}), make_zip({{"notes.txt", "x"}, {"Reader.msi", "msi"}}));
  ASSERT_TRUE(installed) << installed.error();
  auto folders = updater_folders();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(recorder_.program, fs::path(R"(C:\Windows\System32\msiexec.exe)"));
  EXPECT_EQ(recorder_.parameters, "/i \"" + (folders[0] / "Reader.msi").string() +
                                      "\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--foo\"");
}

TEST_F(InstallPackageTest, UnsafeArchiveEntriesAreRefused) {
  // Names that climb out with "..", absolute or drive-relative names, and backslash climbs each
  // fail the whole install even though setup.exe is present. Nothing appears in temp_ or in its
  // parent.
  for (const char* name : {"../evil.exe", "/evil.exe", "a/../../evil.exe", "C:evil.exe", "..\\evil.exe"}) {
    SCOPED_TRACE(name);
    recorder_ = {};
    Status installed = install_package(offer(false), make_zip({{name, "MZ"}, {"setup.exe", "MZ"}}));
    ASSERT_FALSE(installed);
    EXPECT_THAT(installed.error(), StartsWith("refusing archive entry"));
    EXPECT_THAT(recorder_.events, IsEmpty());
    EXPECT_FALSE(fs::exists(temp_ / "evil.exe"));
    EXPECT_FALSE(fs::exists(temp_root_ / "evil.exe"));
  }
}

// Each mode maps to its own switches. Forwarded arguments containing spaces or starting with "/"
// are quoted, while "--foo" stays bare.
TEST_F(InstallPackageTest, AnExecutablePackageBecomesTheNsisInstaller) {
  struct Case {
    InstallMode mode;
    std::vector<std::string> forwarded;
    std::string parameters;
  };
  const Case cases[] = {
      {InstallMode::passive, {}, "/P /UPDATE /R /ARGS"},
      {InstallMode::passive, {"--foo", "a b c", "/x"}, R"(/P /UPDATE /R /ARGS --foo "a b c" "/x")"},
      {InstallMode::quiet, {"--foo"}, "/S /UPDATE /R /ARGS --foo"},
      {InstallMode::basic_ui, {"--foo"}, "/UPDATE /ARGS --foo"},
  };
  // Whatever follows "MZ", the package is the installer.
  const auto package = bytes_of(std::string("MZ\x90\x00 not really a program", 25));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameters);
    recorder_ = {};
    // Folders from the previous case are removed so exactly one folder belongs to this case.
    for (const auto& folder : updater_folders()) fs::remove_all(folder);
    OfferedUpdate update = offer(false, c.forwarded);
    update.install.install_mode = c.mode;
    Status installed = install_package(update, package);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_THAT(recorder_.events, ElementsAre("start", "cleanup", "end"));
    auto folders = updater_folders();
    ASSERT_EQ(folders.size(), 1u);
    // The package is kept under the name "<product>-<version>-installer.exe" with its bytes
    // unchanged, and that file is what gets started.
    const fs::path installer = folders[0] / "Wrenfold Reader-0.5.0-installer.exe";
    EXPECT_EQ(recorder_.program, installer);
    EXPECT_EQ(recorder_.parameters, c.parameters);
    EXPECT_EQ(testing::read_file_bytes(installer), package);
  }
}

// The real start fails with ENOEXEC, and the install's error is the system's text for it. Neither
// before_exit nor end_process follows, and the folder is removed along with the installer.
TEST_F(InstallPackageTest, AnInstallerThatCannotStartIsDeletedAgain) {
  // On this system a Windows executable cannot be run at all.
  const auto package = bytes_of("MZ this is no Linux program");
  Status installed = install_package(offer(true, {"--foo"}), package);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), platform::system_error_text(ENOEXEC));
  EXPECT_THAT(recorder_.events, ElementsAre("start"));
  EXPECT_THAT(updater_folders(), IsEmpty()) << "the installer folder goes with the installer";
}

TEST_F(InstallPackageTest, MsiPackagesGoToMsiexec) {
  // The eight leading bytes, also used in the next test, are what makes these packages go to
  // msiexec; the length is passed explicitly.
  const auto package = bytes_of(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 database", 17));
  struct Case {
    std::optional<std::string> systemroot;
    std::vector<std::string> forwarded;
    std::string program;
    std::string launch_args;
  };
  // Only the first SYSTEMROOT is used to build the path; unset or the third value gives bare
  // "msiexec.exe". Inner quotes are doubled inside LAUNCHAPPARGS: {"--foo", "a b c"} gives
  // LAUNCHAPPARGS="--foo ""a b c""".
  const Case cases[] = {
      {R"(C:\Windows)", {}, R"(C:\Windows\System32\msiexec.exe)", R"(LAUNCHAPPARGS="")"},
      {std::nullopt, {"--foo", "a b c"}, "msiexec.exe", R"(LAUNCHAPPARGS="--foo ""a b c""")"},
      {std::string("C:\\Win\xff", 7), {"/x/y"}, "msiexec.exe", R"(LAUNCHAPPARGS="/x/y")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    recorder_ = {};
    for (const auto& folder : updater_folders()) fs::remove_all(folder);
    if (c.systemroot)
      ::setenv("SYSTEMROOT", c.systemroot->c_str(), 1);
    else
      ::unsetenv("SYSTEMROOT");
    Status installed = install_package(offer(false, c.forwarded), package);
    ASSERT_TRUE(installed) << installed.error();
    auto folders = updater_folders();
    ASSERT_EQ(folders.size(), 1u);
    const fs::path installer = folders[0] / "Wrenfold Reader-0.5.0-installer.msi";
    EXPECT_EQ(testing::read_file_bytes(installer), package);
    EXPECT_EQ(recorder_.program, fs::path(c.program));
    EXPECT_EQ(recorder_.parameters,
              "/i \"" + installer.string() + "\" /passive /promptrestart AUTOLAUNCHAPP=True " + c.launch_args);
    EXPECT_THAT(recorder_.events, ElementsAre("start", "cleanup", "end"));
  }
}

// With or without SYSTEMROOT, no msiexec exists on this system, so the real start fails with
// ENOENT and the folder is removed.
TEST_F(InstallPackageTest, AMissingMsiexecIsTheSystemsError) {
  const auto package = bytes_of(std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
  for (bool with_systemroot : {false, true}) {
    SCOPED_TRACE(with_systemroot);
    recorder_ = {};
    for (const auto& folder : updater_folders()) fs::remove_all(folder);
    if (with_systemroot)
      ::setenv("SYSTEMROOT", R"(C:\Windows)", 1);
    else
      ::unsetenv("SYSTEMROOT");
    Status installed = install_package(offer(true), package);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), platform::system_error_text(ENOENT));
    EXPECT_THAT(recorder_.events, ElementsAre("start"));
    EXPECT_THAT(updater_folders(), IsEmpty());
  }
}

// Empty input, short prefixes and unrecognised content all give the same format error. Nothing is
// started and no folder remains.
TEST_F(InstallPackageTest, PackagesOfNoKnownForm) {
  for (const std::string& text :
       {std::string(), std::string("M"), std::string("PK\x03", 3), std::string("\xD0\xCF\x11\xE0", 4),
        std::string("#!/bin/sh\necho hi\n"), std::string("PK\x01\x02rest", 8)}) {
    recorder_ = {};
    Status installed = install_package(offer(true), bytes_of(text));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "invalid updater binary format");
    EXPECT_THAT(recorder_.events, IsEmpty());
    EXPECT_THAT(updater_folders(), IsEmpty());
  }
}

// Truncating the archive to half its size makes the zip reader fail. Its own message is passed on
// instead of the "not found" error.
TEST_F(InstallPackageTest, ADefectiveArchiveIsTheReadersError) {
  auto package = make_zip({{"setup.exe", std::string(10000, 'x')}});
  package.resize(package.size() / 2);
  Status installed = install_package(offer(true), package);
  ASSERT_FALSE(installed);
  EXPECT_FALSE(installed.error().empty());
  EXPECT_NE(installed.error(), "binary for the current target not found in the archive");
  EXPECT_THAT(recorder_.events, IsEmpty());
  EXPECT_THAT(updater_folders(), IsEmpty());
}

// Only the two top-level installers count, not docs/c.exe, and the message lists their names
// sorted rather than in archive order.
TEST_F(InstallPackageTest, MoreThanOneTopLevelInstallerIsRefusedByName) {
  Status installed = install_package(
      offer(false), make_zip({{"b-setup.msi", "x"}, {"readme.txt", "x"}, {"a-setup.exe", "MZ"}, {"docs/c.exe", "MZ"}}));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(),
            "the archive holds 2 installers at its top level (\"a-setup.exe\", \"b-setup.msi\"); it must hold exactly one");
  EXPECT_THAT(recorder_.events, IsEmpty());
  EXPECT_THAT(updater_folders(), IsEmpty());
}

// prepare_installer is called directly so the error kind can be checked. The folder made here must
// still be gone afterwards.
TEST_F(InstallPackageTest, ArchivesBeyondTheUnpackingLimitsAreRefusedBeforeWriting) {
  // 64 MiB of zeros pack into about 64 KiB.
  const auto bomb = make_zip({{"setup.exe", "MZ"}, {"padding.bin", std::string(64 << 20, '\0')}});
  // Checks that the archive really is small, so it is the unpacked size, not the download size,
  // that trips the limit.
  ASSERT_LT(bomb.size(), 1u << 20);
  std::vector<ZipEntry> many;
  // 50 text files plus setup.exe make the 51 entries named in the expected error.
  for (int i = 0; i < 50; ++i) many.push_back({"f" + std::to_string(i) + ".txt", "x"});
  many.push_back({"setup.exe", "MZ"});
  struct Case {
    const char* name;
    std::vector<std::uint8_t> package;
    PackageLimits limits;
    std::string error;
  };
  // The limit appears in the message as a byte count: 16 << 20 is 16777216.
  const Case cases[] = {
      {"unpacked size", bomb, {.max_unpacked_bytes = 16 << 20},
       "the archive would unpack to more than the 16777216 bytes allowed"},
      {"entries", make_zip(many), {.max_archive_entries = 20}, "the archive holds 51 entries, more than the 20 allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OfferedUpdate update = offer(false);
    update.install.limits = c.limits;
    auto folder = make_installer_folder(temp_, "Wrenfold Reader", "0.5.0");
    ASSERT_TRUE(folder) << folder.error();
    DownloadedPackage package{*folder, *folder / kPackageFileName};
    {
      std::ofstream out(package.file, std::ios::binary);
      out.write(reinterpret_cast<const char*>(c.package.data()), static_cast<std::streamsize>(c.package.size()));
    }
    auto installer = prepare_installer(package, update.install, update.version);
    ASSERT_FALSE(installer);
    EXPECT_EQ(installer.error().kind, ErrorKind::too_large);
    EXPECT_EQ(installer.error().text, c.error);
    // prepare_installer removes the folder it was given when it refuses the package, although the
    // test created that folder.
    EXPECT_THAT(updater_folders(), IsEmpty());
  }
}

TEST_F(InstallPackageTest, UnpackingCanBeCancelled) {
  auto cancel = threads::CancelSignal::create();
  // Raised before the call, so unpacking is cancelled before any entry is written, and the folder
  // is removed.
  cancel->raise();
  auto folder = make_installer_folder(temp_, "Wrenfold Reader", "0.5.0");
  ASSERT_TRUE(folder) << folder.error();
  DownloadedPackage package{*folder, *folder / kPackageFileName};
  const auto bytes = make_zip({{"setup.exe", "MZ"}});
  {
    std::ofstream out(package.file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  auto installer = prepare_installer(package, offer(false).install, "0.5.0", cancel);
  ASSERT_FALSE(installer);
  EXPECT_EQ(installer.error().kind, ErrorKind::cancelled);
  EXPECT_THAT(updater_folders(), IsEmpty());
}

TEST_F(InstallPackageTest, TheInstallerFolderIsAlwaysANewOne) {
  // A name that is taken is never used, whatever is there.
  const fs::path taken = temp_ / "taken";
  fs::create_directory(taken);
  // create_private_folder on an existing name succeeds but yields false instead of reusing the
  // folder.
  auto again = platform::create_private_folder(taken);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(*again);
  std::set<fs::path> made;
  for (int i = 0; i < 20; ++i) {
    auto folder = make_installer_folder(temp_, "Wrenfold Reader", "0.5.0");
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_TRUE(made.insert(*folder).second);
    // symlink_status inspects the path itself, not what a link there might point to.
    EXPECT_EQ(fs::symlink_status(*folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::is_empty(*folder));
  }
}

// The pattern allows 62^6 suffixes, about 5.7e10, and 200 draws must all be distinct.
TEST(RandomFolderSuffixTest, SixCharactersThatVary) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string suffix = random_folder_suffix();
    EXPECT_TRUE(std::regex_match(suffix, std::regex("[A-Za-z0-9]{6}"))) << suffix;
    seen.insert(suffix);
  }
  EXPECT_EQ(seen.size(), 200u);
}

}  // namespace
}  // namespace wrenfold::update
