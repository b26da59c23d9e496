/*
 * Checks the platform file helpers against a real temporary folder: AppendFile, create_folders,
 * file_size, rename_replacing, replace_file and read_small_file. Each test makes its own
 * TempFolder, acts through a helper, then checks the result with separate tools (the contents and
 * mode_of helpers below, std::filesystem and stat) so that a faulty helper cannot vouch for
 * itself. Tests that check permission bits first set the umask to 0 through UmaskScope, so any bit
 * missing from a new file was left out by the helper and not by the process mask. Failures are
 * compared as the system's full text followed by the errno number.
 */
#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "posix_test_support.h"

namespace wrenfold::platform {
namespace {

using test::TempFolder;

std::string contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
// bits, so an owner read-write regular file compares equal to 0600. EXPECT is used instead of
// ASSERT because gtest's ASSERT cannot be used in a function that returns a value.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 07777;
}

// The umask is process-wide, and umask() returns the previous mask. Saving it and restoring it in
// the destructor keeps a test's mask from leaking into later tests.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t mask) : previous_(::umask(mask)) {}
  ~UmaskScope() { ::umask(previous_); }

 private:
  mode_t previous_;
};

TEST(AppendFile, CreatesOwnerOnlyAndAppendsToExistingContent) {
  TempFolder folder;
  UmaskScope mask(0);  // even with nothing masked, a new file is owner-only
  const auto path = folder / "core.log";
  {
    auto file = AppendFile::open(path);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->write_all("one\n"));
  }
  // With nothing masked, 0600 can only come from the helper asking for owner-only rights.
  EXPECT_EQ(mode_of(path), 0600);
  {
    auto file = AppendFile::open(path);
    ASSERT_TRUE(file) << file.error();
    ASSERT_TRUE(file->write_all("two\n"));
  }
  EXPECT_EQ(contents(path), "one\ntwo\n");
}

// Two handles on one path give "abc" in call order, so each write goes to the file's current end
// and not to an offset kept per handle.
TEST(AppendFile, EveryWriteLandsAtTheCurrentEnd) {
  TempFolder folder;
  const auto path = folder / "shared.log";
  auto first = AppendFile::open(path);
  auto second = AppendFile::open(path);
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(first->write_all("a"));
  ASSERT_TRUE(second->write_all("b"));
  ASSERT_TRUE(first->write_all("c"));
  EXPECT_EQ(contents(path), "abc");
  // Another writer truncating the file does not leave a hole either.
  std::filesystem::resize_file(path, 0);
  // After the truncation to 0 bytes, "d" lands at offset 0. The file reads "d" and not a
  // zero-filled gap followed by "d".
  ASSERT_TRUE(second->write_all("d"));
  EXPECT_EQ(contents(path), "d");

  // 3 << 20 is 3,145,728 bytes. The test checks that write_all delivers every byte of such a large
  // buffer.
  const std::string big(3 << 20, 'z');
  ASSERT_TRUE(first->write_all(big));
  EXPECT_EQ(contents(path), "d" + big);
}

TEST(AppendFile, FailuresCarryTheSystemText) {
  TempFolder folder;
  auto missing = AppendFile::open(folder / "no-such-folder" / "core.log");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");

  auto folder_itself = AppendFile::open(folder.path());
  ASSERT_FALSE(folder_itself);
  EXPECT_EQ(folder_itself.error(), "Is a directory (os error 21)");

  auto file = AppendFile::open(folder / "x.log");
  ASSERT_TRUE(file);
  // After the move, the source reports closed, and writing through it fails with EBADF text.
  // close() on the target has the same effect.
  AppendFile moved = std::move(*file);
  EXPECT_FALSE(file->is_open());
  EXPECT_TRUE(moved.is_open());
  auto write_moved_from = file->write_all("x");
  ASSERT_FALSE(write_moved_from);
  EXPECT_EQ(write_moved_from.error(), "Bad file descriptor (os error 9)");
  moved.close();
  EXPECT_FALSE(moved.is_open());
  EXPECT_FALSE(moved.write_all("x"));
}

TEST(CreateFolders, NewFoldersAreOwnerOnlyAndExistingOnesUntouched) {
  TempFolder folder;
  UmaskScope mask(0);
  const auto existing = folder / "existing";
  std::filesystem::create_directory(existing);
  ::chmod(existing.c_str(), 0755);

  // Only the missing folders are made. They get 0700, and the pre-existing parent keeps its 0755.
  ASSERT_TRUE(create_folders(existing / "a" / "b" / "c"));
  EXPECT_EQ(mode_of(existing), 0755);
  EXPECT_EQ(mode_of(existing / "a"), 0700);
  EXPECT_EQ(mode_of(existing / "a" / "b"), 0700);
  EXPECT_EQ(mode_of(existing / "a" / "b" / "c"), 0700);

  // Asking again, or with a trailing separator, changes nothing.
  ::chmod((existing / "a").c_str(), 0750);
  ASSERT_TRUE(create_folders(existing / "a"));
  ASSERT_TRUE(create_folders((existing / "a" / "b" / "d").string() + "/"));
  EXPECT_EQ(mode_of(existing / "a"), 0750);
  EXPECT_TRUE(std::filesystem::is_directory(existing / "a" / "b" / "d"));
}

TEST(CreateFolders, FailuresCarryTheSystemText) {
  TempFolder folder;
  const auto file = folder / "plain-file";
  std::ofstream(file) << "x";
  struct Case {
    std::filesystem::path path;
    const char* error;
  };
  // A regular file anywhere in the parent chain gives ENOTDIR, even two levels down. A regular
  // file at the target itself gives EEXIST.
  const Case cases[] = {
      {file / "logs", "Not a directory (os error 20)"},
      {file / "a" / "b", "Not a directory (os error 20)"},
      {file, "File exists (os error 17)"},
  };
  for (const Case& c : cases) {
    auto made = create_folders(c.path);
    ASSERT_FALSE(made) << c.path;
    EXPECT_EQ(made.error(), c.error) << c.path;
  }
}

// file_size reports a missing file as nullopt. rename_replacing overwrites an existing target, and
// a second call, with the source now gone, fails and leaves the target as it was.
TEST(FileSizeAndRename, ByPath) {
  TempFolder folder;
  const auto log = folder / "core.log";
  EXPECT_EQ(platform::file_size(log), std::nullopt);
  std::ofstream(log) << "12345";
  EXPECT_EQ(platform::file_size(log), 5u);

  const auto older = folder / "core.log.1";
  std::ofstream(older) << "old generation";
  EXPECT_TRUE(rename_replacing(log, older));
  EXPECT_EQ(contents(older), "12345");
  EXPECT_FALSE(std::filesystem::exists(log));
  EXPECT_FALSE(rename_replacing(log, older));
  EXPECT_EQ(contents(older), "12345");
}

TEST(WholeFile, ReplaceLeavesTheOldFileOrTheWholeNewOneOwnerOnly) {
  TempFolder folder;
  UmaskScope mask(0);
  const auto path = folder / "state";
  ASSERT_TRUE(replace_file(path, "first\n"));
  EXPECT_EQ(contents(path), "first\n");
  EXPECT_EQ(mode_of(path), 0600);
  ASSERT_TRUE(replace_file(path, "second, longer\n"));
  EXPECT_EQ(contents(path), "second, longer\n");
  // replace_file works through a sibling "state.new", which must not be left behind after success.
  EXPECT_FALSE(std::filesystem::exists(folder / "state.new"));

  // The new file cannot be made (a folder is in its way): an error with the
  // system's text, and the old file as it was.
  std::filesystem::create_directory(folder / "state.new");
  auto refused = replace_file(path, "third\n");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Is a directory (os error 21)");
  EXPECT_EQ(contents(path), "second, longer\n");
  // A missing parent folder also fails.
  EXPECT_FALSE(replace_file(folder / "missing" / "state", "x"));
}

// read_small_file returns the content only when its size is at most the limit. A 4-byte file with
// limit 3 gives nullopt, not "123". An empty file gives "", and a missing path or a folder gives
// nullopt.
TEST(WholeFile, ASmallFileIsReadWholeAndNothingElse) {
  TempFolder folder;
  std::ofstream(folder / "four") << "1234";
  EXPECT_EQ(read_small_file(folder / "four", 4), "1234");
  EXPECT_EQ(read_small_file(folder / "four", 3), std::nullopt);
  std::ofstream(folder / "empty") << "";
  EXPECT_EQ(read_small_file(folder / "empty", 4), "");
  EXPECT_EQ(read_small_file(folder / "missing", 4), std::nullopt);
  EXPECT_EQ(read_small_file(folder.path(), 4), std::nullopt);
}

}  // namespace
}  // namespace wrenfold::platform
