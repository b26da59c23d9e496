// The newest accepted manifest's issue time in the data folder.
#include "update/manifest_history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/temp_folder.h"

namespace wrenfold::update {
namespace {

using testing::TempFolder;

TEST(ManifestHistory, KeepsTheLatestTimeAndTrustsNoFileThatIsNotOurs) {
  TempFolder data;
  const auto history = data / "data" / kManifestHistoryFileName;
  // The first write also creates the missing data folder, and the stored time reads back exactly.
  ASSERT_TRUE(remember_issued(history, 1797206400)) << "its folder is made";
  EXPECT_EQ(read_newest_issued(history), 1797206400);
  // Each of these contents is refused: no trailing newline, a sign, a trailing blank, a value too
  // large for the type, or letters. The reader then gives nothing rather than a partial number.
  for (const char* text : {"", "12", "-5\n", "+5\n", "5 \n", "99999999999999999999999\n", "abc\n"}) {
    SCOPED_TRACE(text);
    std::ofstream(history, std::ios::binary | std::ios::trunc) << text;
    EXPECT_EQ(read_newest_issued(history), std::nullopt);
  }
  std::ofstream(history, std::ios::binary | std::ios::trunc) << "1797206400\n";
  EXPECT_EQ(read_newest_issued(history), 1797206400);
  ASSERT_TRUE(remember_issued(history, 1797206399));
  // The call still reports success, but the stored later time stays.
  EXPECT_EQ(read_newest_issued(history), 1797206400) << "an earlier time never replaces a later one";
  ASSERT_TRUE(remember_issued(history, 1797206500));
  EXPECT_EQ(read_newest_issued(history), 1797206500);
  // No .new file is left beside the history after the writes.
  EXPECT_FALSE(std::filesystem::exists(history.string() + ".new"));
}

}  // namespace
}  // namespace wrenfold::update
