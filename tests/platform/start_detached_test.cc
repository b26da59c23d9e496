/*
 * Checks start_detached, which runs a program with one parameter string split into arguments and
 * leaves the program running in a session of its own. Since start_detached returns without waiting
 * for the program, each test has the program write a file into a temporary folder and polls until
 * it appears. Failures that exec reports must still come back from the call itself.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "posix_test_support.h"

namespace wrenfold::platform {
namespace {

using test::eventually;
using test::TempFolder;

// Reads a file as lines without their line feeds; a missing file gives an empty list.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Returns the permission bits of a file, including setuid, setgid and sticky.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0);
  return info.st_mode & 07777;
}

TEST(StartDetached, RunsTheProgramWithSplitArgumentsInItsOwnSession) {
  TempFolder folder;
  const auto script = folder / "installer.sh";
  const auto record = folder / "record.txt";
  // The script takes the record path as its first argument, writes each further argument in
  // brackets, then its session id, the sixth field of /proc/<pid>/stat, and its pid. It writes a
  // .part file and renames it, so the poll below never sees a half-written record.
  std::ofstream(script) << "#!/bin/sh\n"
                           "out=\"$1\"; shift\n"
                           "{ for a in \"$@\"; do printf 'arg: [%s]\\n' \"$a\"; done\n"
                           "  printf 'sid: %s\\n' \"$(cut -d' ' -f6 /proc/$$/stat)\"\n"
                           "  printf 'pid: %s\\n' \"$$\"; } > \"$out.part\"\n"
                           "mv \"$out.part\" \"$out\"\n";
  ::chmod(script.c_str(), 0640);  // not executable yet

  // From the expected arguments: quotes group words, "" gives an empty argument, backslashes not
  // before a quote stay as they are, a backslash before a quote yields a quote, and a doubled
  // quote inside quotes yields one quote.
  const std::string parameters =
      "\"" + record.string() + "\" /P /UPDATE /R /ARGS --foo \"a b c\" \"\" C:\\dir\\ \"q\\\"uote\" \"x\"\"y\"";
  auto started = start_detached(script, parameters);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(mode_of(script), 0740);  // u+x added, other bits kept

  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(record); }));
  const auto lines = lines_of(record);
  // Ten argument lines, then the sid and pid lines.
  ASSERT_EQ(lines.size(), 12u);
  const std::vector<std::string> args(lines.begin(), lines.begin() + 10);
  EXPECT_EQ(args, (std::vector<std::string>{"arg: [/P]", "arg: [/UPDATE]", "arg: [/R]", "arg: [/ARGS]",
                                            "arg: [--foo]", "arg: [a b c]", "arg: []", "arg: [C:\\dir\\]",
                                            "arg: [q\"uote]", "arg: [x\"y]"}));
  // substr(5) drops the "sid: " and "pid: " prefixes.
  const std::string sid = lines[10].substr(5);
  const std::string pid = lines[11].substr(5);
  EXPECT_EQ(sid, pid) << "the program leads a session of its own";
  EXPECT_NE(sid, std::to_string(::getsid(0)));
}

TEST(StartDetached, TheProgramGetsNullStreamsAndNothingElse) {
  TempFolder folder;
  const auto report = folder / "report.txt";
  int inheritable = ::open("/dev/null", O_RDONLY);  // not close-on-exec
  auto started = start_detached(test::child_fixture(), "report \"" + report.string() + "\" tail");
  ::close(inheritable);
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(report); }));
  const auto lines = lines_of(report);
  // The fixture's report command writes its arguments and, at the end, its open descriptors and
  // where 0, 1 and 2 lead.
  const std::vector<std::string> expected_tail{"fds: 0 1 2", "fd0: /dev/null", "fd1: /dev/null", "fd2: /dev/null"};
  ASSERT_GE(lines.size(), expected_tail.size() + 4);
  // lines[0] is argv[0], the fixture's own path; lines[1] and lines[2] are the report command and
  // the report path, then comes the trailing argument.
  EXPECT_EQ(lines[0], "arg: " + test::child_fixture().string());
  EXPECT_EQ(lines[3], "arg: tail");
  EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()), expected_tail);
}

TEST(StartDetached, FailuresCarryTheSystemText) {
  TempFolder folder;
  const auto windows_installer = folder / "setup.exe";
  std::ofstream(windows_installer) << "MZ\x90\x00\x03 this is a Windows program";
  ::chmod(windows_installer.c_str(), 0600);

  struct Case {
    std::filesystem::path program;
    const char* error;
  };
  // Each failure must come back from start_detached itself, since once the program is detached
  // nobody would learn of it.
  const Case cases[] = {
      {windows_installer, "Exec format error (os error 8)"},
      {folder / "deleted-by-a-virus-scanner.exe", "No such file or directory (os error 2)"},
      {folder.path(), "Permission denied (os error 13)"},
  };
  for (const Case& c : cases) {
    auto started = start_detached(c.program, "/P /UPDATE");
    ASSERT_FALSE(started) << c.program;
    EXPECT_EQ(started.error(), c.error) << c.program;
  }
  // The execute bit was added to the format-error file before exec failed, and it stays there.
  EXPECT_EQ(mode_of(windows_installer), 0700);
}

}  // namespace
}  // namespace wrenfold::platform
