// Files and folders on Windows: the core log's append-only file, shared for
// reading, writing and deletion, and owner-only protection.
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/file.h"
#include "platform/windows/current_user.h"
#include "win_test_support.h"

namespace wrenfold::platform {
namespace {

using testing::WinTempFolder;

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// The DACL of `path` grants access to the current user only: on Windows a
// protected DACL with that one entry. Wine keeps no DACL of its own for
// files: it derives one from the Linux permissions (0600/0700 here, which
// is the protection that holds there), with an entry for the current user
// and one for SYSTEM, and no "protected" mark.
void expect_owner_only(const std::filesystem::path& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                  nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS))
      << path.string();
  ASSERT_NE(dacl, nullptr);
  auto me = windows::current_user_sid();
  ASSERT_TRUE(me) << me.error();
  BYTE system_sid[SECURITY_MAX_SID_SIZE];
  DWORD system_size = sizeof system_sid;
  ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system_sid, &system_size));
  bool user_allowed = false;
  for (DWORD k = 0; k < dacl->AceCount; ++k) {
    void* entry = nullptr;
    ASSERT_TRUE(GetAce(dacl, k, &entry));
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    if (EqualSid(&allowed->SidStart, me->data())) {
      user_allowed = true;
    } else {
      EXPECT_TRUE(testing::running_under_wine() && EqualSid(&allowed->SidStart, system_sid))
          << path.string() << ": entry " << k << " grants access to another account";
    }
  }
  EXPECT_TRUE(user_allowed) << path.string();
  if (!testing::running_under_wine()) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    EXPECT_NE(control & SE_DACL_PROTECTED, 0) << path.string();
    EXPECT_EQ(dacl->AceCount, 1) << path.string();
  }
  LocalFree(descriptor);
}

TEST(AppendFileWin, CreatesOwnerOnlyAndAppendsToExistingContent) {
  WinTempFolder temp;
  const auto path = temp.path() / "core.log";
  {
    auto file = AppendFile::open(path);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->write_all("[1] first\n"));
  }
  expect_owner_only(path);
  auto again = AppendFile::open(path);
  ASSERT_TRUE(again) << again.error();
  ASSERT_TRUE(again->write_all("[2] second\n"));
  EXPECT_EQ(contents(path), "[1] first\n[2] second\n");
}

// Another writer (say, a second handle after a rename back and forth)
// moves the end; our writes still land after it.
TEST(AppendFileWin, SharedForReadingWritingAndDeletionAndAlwaysAtTheEnd) {
  WinTempFolder temp;
  const auto path = temp.path() / "core.log";
  auto file = AppendFile::open(path);
  ASSERT_TRUE(file) << file.error();
  ASSERT_TRUE(file->write_all("one\n"));

  HANDLE other = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(other, INVALID_HANDLE_VALUE) << GetLastError();
  SetFilePointer(other, 0, nullptr, FILE_END);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(other, "two\n", 4, &written, nullptr));
  CloseHandle(other);
  ASSERT_TRUE(file->write_all("three\n"));
  EXPECT_EQ(contents(path), "one\ntwo\nthree\n");

  // Rotation renames the file away while it is open, and a reader may
  // delete it.
  EXPECT_TRUE(rename_replacing(path, temp.path() / "core.log.1"));
  ASSERT_TRUE(file->write_all("four\n"));
  EXPECT_EQ(contents(temp.path() / "core.log.1"), "one\ntwo\nthree\nfour\n");
  EXPECT_TRUE(DeleteFileW((temp.path() / "core.log.1").c_str())) << GetLastError();
  file->close();
}

TEST(AppendFileWin, FailuresCarryTheSystemText) {
  WinTempFolder temp;
  auto missing_folder = AppendFile::open(temp.path() / "no-such-folder" / "core.log");
  ASSERT_FALSE(missing_folder);
  EXPECT_TRUE(missing_folder.error().ends_with("(os error 3)")) << missing_folder.error();
  auto closed = AppendFile();
  auto written = closed.write_all("x");
  ASSERT_FALSE(written);
  EXPECT_TRUE(written.error().ends_with("(os error 6)")) << written.error();
}

TEST(CreateFoldersWin, NewFoldersAreOwnerOnlyAndExistingOnesUntouched) {
  WinTempFolder temp;
  const auto deep = temp.path() / "a" / "b" / "logs";
  ASSERT_TRUE(create_folders(deep));
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  expect_owner_only(temp.path() / "a");
  expect_owner_only(deep);
  EXPECT_TRUE(create_folders(deep));  // already there
  EXPECT_TRUE(create_folders(temp.path() / "a" / "b" / ""));
  // What is made inside an owner-only folder is owner-only as well, through
  // the folder's inherited entry. Wine inherits no entries (a file made
  // there gets the Linux umask); its folder's 0700 is what keeps others out.
  std::ofstream(deep / "inside.txt") << "x";
  if (!testing::running_under_wine()) expect_owner_only(deep / "inside.txt");
}

TEST(CreateFoldersWin, AFileInTheWayIsAnErrorWithTheSystemText) {
  WinTempFolder temp;
  std::ofstream(temp.path() / "file") << "x";
  auto made = create_folders(temp.path() / "file");
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().ends_with("(os error 183)")) << made.error();
  auto below = create_folders(temp.path() / "file" / "below");
  ASSERT_FALSE(below);
  EXPECT_TRUE(below.error().find("(os error ") != std::string::npos) << below.error();
}

TEST(FileSizeAndRenameWin, ByPath) {
  WinTempFolder temp;
  const auto path = temp.path() / "core.log";
  EXPECT_EQ(platform::file_size(path), std::nullopt);
  std::ofstream(path, std::ios::binary) << std::string(5000, 'x');
  EXPECT_EQ(platform::file_size(path), 5000u);
  std::ofstream(temp.path() / "core.log.1") << "old";
  EXPECT_TRUE(rename_replacing(path, temp.path() / "core.log.1"));
  EXPECT_EQ(platform::file_size(temp.path() / "core.log.1"), 5000u);
  EXPECT_FALSE(rename_replacing(path, temp.path() / "core.log.2"));
}

TEST(WholeFileWin, ReplaceLeavesTheOldFileOrTheWholeNewOneOwnerOnly) {
  WinTempFolder temp;
  const auto path = temp.path() / "state";
  ASSERT_TRUE(replace_file(path, "first\n"));
  ASSERT_TRUE(replace_file(path, "second, longer\n"));
  EXPECT_EQ(contents(path), "second, longer\n");
  expect_owner_only(path);
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "state.new"));
  EXPECT_EQ(read_small_file(path, 64), "second, longer\n");
  EXPECT_EQ(read_small_file(path, 4), std::nullopt);

  std::filesystem::create_directory(temp.path() / "state.new");
  EXPECT_FALSE(replace_file(path, "third\n"));
  EXPECT_EQ(contents(path), "second, longer\n");
}

}  // namespace
}  // namespace wrenfold::platform
