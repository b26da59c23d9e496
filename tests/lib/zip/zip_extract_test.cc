/*
 * Checks extract_zip against archives that make_zip builds in memory. Files and folders are
 * written with owner-only permissions, and only the owner execute bit survives from the entry's
 * mode. Names with "." segments, doubled slashes or backslashes are normalised. Any entry that
 * would land outside the target, is a symbolic link, or would be written through an existing link
 * fails the extraction with an error quoting its name. Damaged archives fail with the reader's
 * text.
 */
#include "lib/zip/zip_extract.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "support/zip_builder.h"

namespace wrenfold::zip {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

using testing::make_zip;
using testing::read_file;
using ScratchFolder = testing::TempFolder;

// Lists every path below folder, folders included, relative and with forward slashes. The list is
// sorted so comparisons ignore directory order and platform separators.
std::vector<std::string> names_below(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    names.push_back(entry.path().lexically_relative(folder).generic_string());
  std::sort(names.begin(), names.end());
  return names;
}

// symlink_status reads a link's own bits rather than its target's. The mask keeps only the
// permission bits.
fs::perms owner_bits(const fs::path& path) {
  return fs::symlink_status(path).permissions() & fs::perms::all;
}

TEST(ExtractZip, WritesFilesAndFoldersOwnerOnlyKeepingTheExecuteBit) {
  // The unix_mode values carry the regular-file type bits with rwxr-xr-x and rw-r--r--
  // permissions. Group and other bits must not survive extraction.
  auto archive = make_zip({
      {.name = "installer.exe", .data = "MZ installer", .unix_mode = 0100755},
      {.name = "readme.txt", .data = "plain text", .unix_mode = 0100644},
      {.name = "docs/", .folder = true},
      {.name = "docs/deep/notes.md", .data = "# notes"},
      {.name = "./dot/./a.txt", .data = "a"},
      {.name = "slashes//b.txt", .data = "b"},
      {.name = "win\\style.txt", .data = "w"},
  });
  ScratchFolder scratch;
  fs::path into = scratch.path() / "out";  // created by the extraction

  auto extracted = extract_zip(archive, into);
  ASSERT_TRUE(extracted) << extracted.error().text;

  // "./" segments are dropped, "//" collapses, and a backslash acts as a folder separator, so
  // win\style.txt becomes win/style.txt.
  EXPECT_EQ(names_below(into), (std::vector<std::string>{"docs", "docs/deep", "docs/deep/notes.md", "dot", "dot/a.txt",
                                                         "installer.exe", "readme.txt", "slashes", "slashes/b.txt",
                                                         "win", "win/style.txt"}));
  EXPECT_EQ(read_file(into / "installer.exe"), "MZ installer");
  EXPECT_EQ(read_file(into / "docs/deep/notes.md"), "# notes");
  EXPECT_EQ(read_file(into / "win/style.txt"), "w");

  // 0755 keeps only owner rwx, and 0644 becomes owner read-write.
  EXPECT_EQ(owner_bits(into / "installer.exe"), fs::perms::owner_all);
  EXPECT_EQ(owner_bits(into / "readme.txt"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(owner_bits(into / "docs/deep/notes.md"), fs::perms::owner_read | fs::perms::owner_write);
  // Every folder gets owner rwx, whether it is named as an entry, only implied by a deeper file,
  // or is the target folder itself.
  EXPECT_EQ(owner_bits(into / "docs"), fs::perms::owner_all);
  EXPECT_EQ(owner_bits(into / "docs/deep"), fs::perms::owner_all);
  EXPECT_EQ(owner_bits(into), fs::perms::owner_all);
}

TEST(ExtractZip, RefusesEntriesThatWouldLeaveTheFolder) {
  // ".." is refused even when the path resolves inside, as a/../inside-but-dotted.txt and a/b/..
  // show. Absolute paths and drive-letter prefixes are refused too.
  const std::string unsafe_names[] = {
      "../evil.txt",    "a/../../evil.txt", "a/../inside-but-dotted.txt", "/tmp/evil.txt",      "\\evil.txt",
      "..\\evil.txt",   "a\\..\\..\\evil.txt", "C:evil.txt",              "c:/Windows/evil.txt", "Z:\\evil.txt",
      "a/b/..",
      // A drive further down: a Windows path join takes "C:x" as a new root.
      "a/C:evil/b.txt", "a\\d:evil.txt",
  };
  for (const std::string& name : unsafe_names) {
    SCOPED_TRACE(name);
    // first.txt comes before the bad entry. Extraction must stop at the bad entry while leaving
    // the earlier file in place.
    auto archive = make_zip({{.name = "first.txt", .data = "ok"}, {.name = name, .data = "evil"}});
    ScratchFolder scratch;
    fs::path into = scratch.path() / "out";
    auto extracted = extract_zip(archive, into);
    ASSERT_FALSE(extracted);
    // The error quotes the offending name.
    EXPECT_THAT(extracted.error().text, HasSubstr("\"" + name + "\""));
    // Nothing of the refused entry anywhere; the earlier entry stays.
    EXPECT_EQ(names_below(scratch.path()), (std::vector<std::string>{"out", "out/first.txt"}));
  }
}

TEST(ExtractZip, RefusesSymbolicLinkEntries) {
  // Mode 0120777 marks the entry as a symbolic link, and its data is the link's target text.
  auto archive = make_zip({{.name = "link", .data = "/etc/passwd", .unix_mode = 0120777}});
  ScratchFolder scratch;
  auto extracted = extract_zip(archive, scratch.path());
  ASSERT_FALSE(extracted);
  EXPECT_THAT(extracted.error().text, HasSubstr("\"link\""));
  EXPECT_THAT(extracted.error().text, HasSubstr("symbolic link"));
  // Nothing at all is written, not even a placeholder for the refused entry.
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}

TEST(ExtractZip, DoesNotWriteThroughALinkAlreadyInTheFolder) {
  ScratchFolder scratch;
  fs::path into = scratch.path() / "out";
  fs::path outside = scratch.path() / "outside";
  fs::create_directories(into);
  fs::create_directories(outside);
  // One link is a directory used as a parent folder, and the other is a file used as the final
  // name. Both point outside the target folder.
  fs::create_directory_symlink(outside, into / "sub");
  fs::create_symlink(outside / "target.txt", into / "file.txt");

  for (std::string name : {"sub/x.txt", "file.txt"}) {
    SCOPED_TRACE(name);
    auto extracted = extract_zip(make_zip({{.name = name, .data = "through the link"}}), into);
    ASSERT_FALSE(extracted);
    EXPECT_THAT(extracted.error().text, HasSubstr("\"" + name + "\""));
    // The outside folder stays empty, so nothing was written through either link.
    EXPECT_TRUE(fs::is_empty(outside));
  }
}

TEST(ExtractZip, DefectiveArchivesGiveTheReadersText) {
  // The entry is stored uncompressed, so byte 100 falls inside the raw file data, which is 4096
  // bytes long.
  auto good = make_zip({{.name = "a.txt", .data = std::string(4096, 'a'), .stored = true}});
  ASSERT_GT(good.size(), 4096u);

  // A few bytes that do not form a valid archive.
  std::vector<std::uint8_t> garbage{'P', 'K', 3, 4, 'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p'};
  // Keeping only the first half cuts off the end of the archive.
  std::vector<std::uint8_t> truncated(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
  std::vector<std::uint8_t> corrupted = good;
  corrupted[100] ^= 0xff;  // inside the stored data: the checksum no longer matches

  // Each broken input must fail, with non-empty error text from the reader.
  for (const auto& [what, bytes] : {std::pair{"garbage", garbage}, {"truncated", truncated}, {"corrupted", corrupted}}) {
    SCOPED_TRACE(what);
    ScratchFolder scratch;
    auto extracted = extract_zip(bytes, scratch.path());
    ASSERT_FALSE(extracted);
    EXPECT_FALSE(extracted.error().text.empty());
  }
  ScratchFolder scratch;
  // The corrupted copy is reported specifically as a CRC mismatch.
  EXPECT_THAT(extract_zip(corrupted, scratch.path()).error().text, HasSubstr("CRC"));
}

}  // namespace
}  // namespace wrenfold::zip
