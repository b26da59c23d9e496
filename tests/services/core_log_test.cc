/*
 * Tests the core log. It covers the line format and the rule that appends before the first open
 * are dropped. It checks owner-only permissions on the folder and the file, rotation by size into
 * numbered generations, writes to a removed file that is still open, whole lines under concurrent
 * writers, secret masking, and the text of open errors. The fixture points LOCALAPPDATA at a fresh
 * temporary folder, so each test starts with no data folder. The last test shows the order in
 * which the data folder is looked up: LOCALAPPDATA as given, then XDG_DATA_HOME.
 */
#include "services/core_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "services/data_folder.h"
#include "support/temp_folder.h"

namespace wrenfold::services {
namespace {

using testing::log_messages;
using testing::read_file;

class CoreLogTest : public ::testing::Test {
 protected:
  // This is set for each test so that data_folder() resolves inside home, replacing whatever value
  // the process had.
  void SetUp() override { ::setenv("LOCALAPPDATA", home.path().c_str(), 1); }
  // This is the folder open_core_log creates; core.log and its rotated generations live here.
  std::filesystem::path logs() const { return home.path() / kDataFolderName / "logs"; }
  testing::TempFolder home;
};

TEST(CoreLogLine, FormatsSecondsAndClampsTimesBefore1970) {
  EXPECT_EQ(format_core_log_line(1765630000, "hello"), "[1765630000] hello\n");
  // Timestamps before the epoch are clamped to 0. An empty message still gets its bracketed
  // prefix, the space and the newline.
  EXPECT_EQ(format_core_log_line(-5, "early"), "[0] early\n");
  EXPECT_EQ(format_core_log_line(0, ""), "[0] \n");
}

TEST_F(CoreLogTest, NothingIsRecordedBeforeTheFirstOpen) {
  // With no open file this message goes nowhere, and nothing creates the data folder.
  append_core_log("lost");
  EXPECT_FALSE(std::filesystem::exists(home.path() / kDataFolderName));
  ASSERT_TRUE(open_core_log());
  append_core_log("kept");
  EXPECT_EQ(log_messages(logs() / "core.log"), std::vector<std::string>{"kept"});
  struct stat info {};
  ASSERT_EQ(::stat(logs().c_str(), &info), 0);
  // Masking st_mode with 0777 keeps only the permission bits and drops the file-type bits.
  EXPECT_EQ(info.st_mode & 0777, 0700u) << "the logs folder is owner-only";
  ASSERT_EQ(::stat((logs() / "core.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the log file is owner-only";
}

TEST_F(CoreLogTest, RotatesOnceTheFileHasReachedFiveMebibytes) {
  ASSERT_TRUE(open_core_log());
  const auto log = logs() / "core.log";
  // The size is one byte under the limit. This append still goes to core.log and pushes it past
  // the limit, so the size check comes before the write.
  std::filesystem::resize_file(log, kCoreLogRotateBytes - 1);
  append_core_log("below the limit");
  EXPECT_FALSE(std::filesystem::exists(logs() / "core.log.1"));
  EXPECT_GT(std::filesystem::file_size(log), kCoreLogRotateBytes);

  // The file is now over the limit, so this append first rotates core.log to core.log.1 and then
  // writes to a new core.log.
  append_core_log("first line of the new file");
  EXPECT_EQ(log_messages(log), std::vector<std::string>{"first line of the new file"});
  EXPECT_TRUE(read_file(logs() / "core.log.1").ends_with("] below the limit\n"));
}

TEST_F(CoreLogTest, RotationAtTheExactLimitKeepsThreeOlderGenerations) {
  ASSERT_TRUE(open_core_log());
  std::ofstream(logs() / "core.log.1") << "one\n";
  std::ofstream(logs() / "core.log.2") << "two\n";
  std::ofstream(logs() / "core.log.3") << "three\n";
  // Exactly the limit counts as reached. The next append shifts .1 to .2 and .2 to .3, drops the
  // old .3, and never makes a .4.
  std::filesystem::resize_file(logs() / "core.log", kCoreLogRotateBytes);
  append_core_log("fresh");
  EXPECT_EQ(log_messages(logs() / "core.log"), std::vector<std::string>{"fresh"});
  EXPECT_EQ(std::filesystem::file_size(logs() / "core.log.1"), kCoreLogRotateBytes);
  EXPECT_EQ(read_file(logs() / "core.log.2"), "one\n");
  EXPECT_EQ(read_file(logs() / "core.log.3"), "two\n");
  EXPECT_FALSE(std::filesystem::exists(logs() / "core.log.4"));
}

TEST_F(CoreLogTest, ARemovedLogKeepsGoingToTheOpenFileUntilTheNextOpen) {
  ASSERT_TRUE(open_core_log());
  // The log keeps its open descriptor, so the next append lands in the unlinked file, and core.log
  // is only created again by the next open_core_log.
  std::filesystem::remove(logs() / "core.log");
  append_core_log("into the removed file");
  EXPECT_FALSE(std::filesystem::exists(logs() / "core.log"));
  ASSERT_TRUE(open_core_log());
  append_core_log("into a new file");
  EXPECT_EQ(log_messages(logs() / "core.log"), std::vector<std::string>{"into a new file"});
}

TEST_F(CoreLogTest, LinesFromManyThreadsStayWhole) {
  ASSERT_TRUE(open_core_log());
  // The 3000-byte bodies make each line large, so a torn or interleaved write would show up as a
  // line of the wrong length.
  const std::string body(3000, 'y');
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) append_core_log(std::to_string(t) + body);
    });
  }
  for (auto& w : writers) w.join();
  const auto lines = log_messages(logs() / "core.log");
  // 4 threads times 200 appends gives 800 lines, each holding a one-digit thread id plus the body,
  // 3001 characters in all.
  ASSERT_EQ(lines.size(), 800u);
  for (const auto& line : lines) EXPECT_EQ(line.size(), body.size() + 1);
}

TEST_F(CoreLogTest, MaskedLinesHideEverySecretWhateverTheirLength) {
  ASSERT_TRUE(open_core_log());
  const std::string secret = "s3cr3t";
  // The reference masking scans left to right and resumes after each match. For example,
  // "s3cr3ts3cr3t3ts3cr3t" becomes "[hidden][hidden]3t[hidden]".
  auto expected = [&](const std::string& text) {
    std::string out;
    for (std::size_t at = 0;;) {
      std::size_t found = text.find(secret, at);
      if (found == std::string::npos) return out + text.substr(at);
      out += text.substr(at, found - at) + "[hidden]";
      at = found + secret.size();
    }
  };
  struct Case {
    const char* name;
    std::string text;
  };
  std::string many;  // far more occurrences than one gathering write takes
  for (int i = 0; i < 500; ++i) many += "ab" + secret;
  const std::vector<Case> cases = {
      {"short, none", "plain"},
      {"short, overlapping candidates", "s3cr3ts3cr3t3t" + secret},
      {"longer than the stack line, two", std::string(5000, 'y') + secret + std::string(5000, 'z') + secret},
      {"many", many + "end"},
      {"empty", ""},
  };
  for (const Case& c : cases) append_core_log_masked("[stdout] ", c.text, secret, "[hidden]");
  // An empty secret masks nothing, so the line keeps the secret's text exactly as given.
  append_core_log_masked("[x] ", "no secret to hide: " + secret, "", "[hidden]");

  const auto lines = log_messages(logs() / "core.log");
  // Each case gives one line plus the unmasked line. The empty case still writes a line holding
  // just its prefix.
  ASSERT_EQ(lines.size(), cases.size() + 1);
  for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(lines[i], "[stdout] " + expected(cases[i].text)) << cases[i].name;
  EXPECT_EQ(lines.back(), "[x] no secret to hide: " + secret);
}

TEST_F(CoreLogTest, OpenFailuresNameTheStepAndTheSystemError) {
  // Using a regular file as LOCALAPPDATA makes creating the data folder beneath it fail with
  // ENOTDIR, and the error is reported under the "create data dir" step.
  std::ofstream(home / "plain-file") << "x";
  ::setenv("LOCALAPPDATA", (home / "plain-file").c_str(), 1);
  auto opened = open_core_log();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "create data dir: Not a directory (os error 20)");

  ::setenv("LOCALAPPDATA", home.path().c_str(), 1);
  std::filesystem::create_directories(logs() / "core.log");  // a folder where the file belongs
  // Opening a directory as the log file fails with EISDIR, and that error is reported under the
  // "open core log" step.
  opened = open_core_log();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "open core log: Is a directory (os error 21)");
}

TEST(DataFolder, FollowsLocalAppDataVerbatimThenThePerUserFolder) {
  ::setenv("LOCALAPPDATA", "/somewhere/else", 1);
  // LOCALAPPDATA is joined exactly as given. An empty value yields a relative path rather than a
  // fallback, and XDG_DATA_HOME applies only once LOCALAPPDATA is unset.
  EXPECT_EQ(data_folder(), std::filesystem::path("/somewhere/else/WrenfoldReaderDesktopSpike"));
  ::setenv("LOCALAPPDATA", "", 1);
  EXPECT_EQ(data_folder(), std::filesystem::path("WrenfoldReaderDesktopSpike"));
  EXPECT_EQ(core_log_path(), std::filesystem::path("WrenfoldReaderDesktopSpike/logs/core.log"));
  ::unsetenv("LOCALAPPDATA");
  ::setenv("XDG_DATA_HOME", "/xdg/data", 1);
  EXPECT_EQ(data_folder(), std::filesystem::path("/xdg/data/WrenfoldReaderDesktopSpike"));
}

}  // namespace
}  // namespace wrenfold::services
