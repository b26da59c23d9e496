// Child processes on Windows against real programs: the test child and the
// fixture core, their pipes, exit codes, termination, handle inheritance,
// detached starts and the restart hand-off's wait.
#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>

#include "platform/process.h"
#include "platform/windows/wide_text.h"
#include "shell/restart_handoff.h"
#include "win_test_support.h"

namespace wrenfold::platform {
namespace {

using namespace std::chrono_literals;
using testing::read_line;
using testing::read_to_end;
using testing::start_child;

TEST(SpawnWithPipesWin, CarriesAllThreeStreamsAndTheExitCode) {
  auto child = start_child({"print", "to out", "eprint", "to err", "exit", "7"});
  EXPECT_EQ(read_to_end(child.output), "to out\n");
  EXPECT_EQ(read_to_end(child.errors), "to err\n");
  ASSERT_TRUE(child.process.wait());
  auto status = child.process.try_wait();
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, "exit code: 7");
  EXPECT_NE(child.process.pid(), 0u);
}

TEST(SpawnWithPipesWin, StandardInputReachesTheChildAndItsEndIsTheStopRequest) {
  auto child = start_child({"echo-stdin", "print", "input ended"});
  const std::string token(64, 'a');
  ASSERT_TRUE(child.input.write_all(token + "\n"));
  child.input.close();
  EXPECT_EQ(read_to_end(child.output), token + "\ninput ended\n");
  ASSERT_TRUE(child.process.wait());
  EXPECT_EQ(child.process.try_wait().value(), "exit code: 0");
}

// Each argument arrives whole: blanks, quotes, trailing backslashes, empty
// ones and text outside ASCII.
TEST(SpawnWithPipesWin, ArgumentsArriveOneByOne) {
  const std::vector<std::string> args = {"--data-dir", R"(C:\Users\A B\AppData\Local\WrenfoldReaderDesktopSpike)",
                                         "",           R"(say "hi")",
                                         R"(C:\dir\)", "\xe6\x9d\x8e\xe9\x9b\xb7 \xe6\x96\x87\xe4\xbb\xb6"};
  std::vector<std::string> command = {"args"};
  command.insert(command.end(), args.begin(), args.end());
  auto child = start_child(command);
  std::string expected;
  for (const auto& arg : args) expected += "arg: " + arg + "\n";
  EXPECT_EQ(read_to_end(child.output), expected);
}

TEST(SpawnWithPipesWin, StartFailuresCarryTheSystemText) {
  auto missing = spawn_with_pipes(L"C:\\no\\such\\program.exe", {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().ends_with("(os error 3)") || missing.error().ends_with("(os error 2)")) << missing.error();
  testing::WinTempFolder temp;
  std::ofstream(temp.path() / "not-a-program.exe") << "plain text";
  auto invalid = spawn_with_pipes(temp.path() / "not-a-program.exe", {});
  ASSERT_FALSE(invalid);
  EXPECT_TRUE(invalid.error().find(" (os error ") != std::string::npos) << invalid.error();
}

TEST(ChildProcessWin, TryWaitTellsRunningFromEndedAndTerminateIsExitCodeOne) {
  auto child = start_child({"wait-stdin-eof"});
  auto running = child.process.try_wait();
  ASSERT_TRUE(running) << running.error();
  EXPECT_EQ(*running, std::nullopt);
  ASSERT_TRUE(child.process.terminate());
  ASSERT_TRUE(child.process.wait());
  EXPECT_EQ(child.process.try_wait().value(), "exit code: 1");
  // Terminating again, or waiting again, keeps the first result.
  EXPECT_TRUE(child.process.terminate());
  EXPECT_TRUE(child.process.wait());
  EXPECT_EQ(child.process.try_wait().value(), "exit code: 1");
}

TEST(ChildProcessWin, ExitCodesWithTheTopBitAreHex) {
  auto child = start_child({"exit", "0xC0000005"});
  ASSERT_TRUE(child.process.wait());
  EXPECT_EQ(child.process.try_wait().value(), "exit code: 0xc0000005");
}

TEST(ChildProcessWin, DroppingTheObjectNeverKills) {
  DWORD pid = 0;
  WritePipe input;
  {
    auto child = start_child({"wait-stdin-eof", "exit", "5"});
    pid = child.process.pid();
    input = std::move(child.input);
  }
  HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  input.close();
  EXPECT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeProcess(process, &code);
  EXPECT_EQ(code, 5u);
  CloseHandle(process);
}

TEST(ChildProcessWin, MovedFromAndEmptyObjectsFailCleanly) {
  ChildProcess empty;
  EXPECT_FALSE(empty.try_wait());
  EXPECT_FALSE(empty.terminate());
  EXPECT_FALSE(empty.wait());
  ReadPipe closed;
  char buffer[4];
  EXPECT_FALSE(closed.read(buffer));
  EXPECT_FALSE(closed.wait_readable(10ms));
}

// The child inherits its three pipe ends and nothing else: an inheritable
// handle of this process does not reach it, and a grandchild that inherits
// everything the child can give holds none of the shell's ends.
TEST(HandleInheritanceWin, OnlyTheThreeStreamsAreInherited) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  ASSERT_TRUE(CreatePipe(&read, &write, &inheritable, 0));
  auto child = start_child({"wait-stdin-eof"});
  CloseHandle(write);
  // Had the child inherited the write end, this read would wait for it.
  char byte = 0;
  DWORD got = 0;
  EXPECT_FALSE(ReadFile(read, &byte, 1, &got, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  CloseHandle(read);
  EXPECT_EQ(child.process.try_wait().value(), std::nullopt);
  child.input.close();
  ASSERT_TRUE(child.process.wait());
}

TEST(HandleInheritanceWin, AGrandchildHoldsNoneOfTheShellsEnds) {
  auto child = start_child({"grandchild", "wait-stdin-eof", "print", "stdin ended"});
  std::string pending;
  auto line = read_line(child.output, pending);
  ASSERT_TRUE(line && line->starts_with("grandchild: ")) << line.value_or("(none)");
  const DWORD grandchild = std::stoul(line->substr(12));
  // The stop request reaches the child although the grandchild, which
  // inherited all of the child's inheritable handles, still runs.
  child.input.close();
  auto ended = read_line(child.output, pending);
  EXPECT_EQ(ended, "stdin ended");
  ASSERT_TRUE(child.process.wait());
  EXPECT_EQ(child.process.try_wait().value(), "exit code: 0");
  HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, grandchild);
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(WaitForSingleObject(process, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  TerminateProcess(process, 1);
  WaitForSingleObject(process, 20000);
  CloseHandle(process);
}

// The fixture core as the shell starts it: launch options, the token on
// standard input, READY on standard output, exit on the end of input.
TEST(FixtureCoreWin, ReadyAndStopByClosingStandardInput) {
  testing::WinTempFolder temp;
  auto core = spawn_with_pipes(testing::fixture_core(), {"--token-stdin", "--no-open", "--port", "0", "--data-dir",
                                                         windows::path_text(temp.path() / "data dir")});
  ASSERT_TRUE(core) << core.error();
  ASSERT_TRUE(core->input.write_all(std::string(64, 'f') + "\n"));
  std::string pending;
  auto ready = read_line(core->output, pending);
  ASSERT_TRUE(ready);
  EXPECT_TRUE(ready->starts_with("READY http://127.0.0.1:")) << *ready;
  EXPECT_EQ(core->process.try_wait().value(), std::nullopt);
  core->input.close();
  EXPECT_EQ(read_line(core->output, pending), std::nullopt);  // end of output
  ASSERT_TRUE(core->process.wait());
  EXPECT_EQ(core->process.try_wait().value(), "exit code: 0");
}

TEST(FixtureCoreWin, ACoreThatIgnoresTheStopRequestIsTerminatedWithCodeOne) {
  SetEnvironmentVariableW(L"WF_FIXTURE_IGNORE_EOF", L"1");
  auto core = spawn_with_pipes(testing::fixture_core(), {"--token-stdin"});
  SetEnvironmentVariableW(L"WF_FIXTURE_IGNORE_EOF", nullptr);
  ASSERT_TRUE(core) << core.error();
  ASSERT_TRUE(core->input.write_all(std::string(64, 'f') + "\n"));
  std::string pending;
  ASSERT_TRUE(read_line(core->output, pending));
  core->input.close();
  EXPECT_EQ(core->process.try_wait().value(), std::nullopt);
  ASSERT_TRUE(core->process.terminate());
  ASSERT_TRUE(core->process.wait());
  EXPECT_EQ(core->process.try_wait().value(), "exit code: 1");
}

TEST(FixtureCoreWin, EarlyExitCodesReachTheShell) {
  SetEnvironmentVariableW(L"WF_FIXTURE_EXIT_EARLY", L"42");
  auto core = spawn_with_pipes(testing::fixture_core(), {"--token-stdin"});
  SetEnvironmentVariableW(L"WF_FIXTURE_EXIT_EARLY", nullptr);
  ASSERT_TRUE(core) << core.error();
  ASSERT_TRUE(core->input.write_all(std::string(64, 'f') + "\n"));
  EXPECT_EQ(read_to_end(core->output), "");
  ASSERT_TRUE(core->process.wait());
  EXPECT_EQ(core->process.try_wait().value(), "exit code: 42");
  // Its input is gone: writing to it fails with the system's text.
  auto late = core->input.write_all("x");
  EXPECT_FALSE(late);
}

TEST(ProcessWaiterWin, WaitsForARunningProcess) {
  auto child = start_child({"wait-stdin-eof"});
  auto waiter = ProcessWaiter::open(child.process.pid());
  ASSERT_TRUE(waiter);
  EXPECT_FALSE(waiter->wait_for_exit(50ms));
  child.input.close();
  EXPECT_TRUE(waiter->wait_for_exit(20s));
  EXPECT_FALSE(ProcessWaiter::open(0));
  EXPECT_FALSE(ProcessWaiter::open(0xFFFFFFF0u));
}

TEST(RestartHandoffWin, WaitsForTheOldInstanceToEnd) {
  auto child = start_child({"wait-stdin-eof"});
  auto handoff = std::async(std::launch::async, [pid = child.process.pid()] { shell::restart_handoff(pid, 20s); });
  EXPECT_EQ(handoff.wait_for(300ms), std::future_status::timeout);
  child.input.close();
  EXPECT_EQ(handoff.wait_for(20s), std::future_status::ready);
  // A process that keeps running: the wait gives up at its limit.
  auto stays = start_child({"wait-stdin-eof"});
  shell::restart_handoff(stays.process.pid(), 400ms);
  EXPECT_EQ(stays.process.try_wait().value(), std::nullopt);
  stays.input.close();
}

// The installer hand-over's start: the program runs on its own with the
// parameters split by the Windows rules.
TEST(StartDetachedWin, RunsTheProgramWithItsParameters) {
  testing::WinTempFolder temp;
  const auto report = temp.path() / "report.txt";
  auto started = start_detached(
      testing::win_child(), "write-file \"" + windows::path_text(report) + "\" /P /UPDATE /R /ARGS --foo \"a b c\"");
  ASSERT_TRUE(started) << started.error();
  ASSERT_TRUE(testing::wait_until([&] { return std::filesystem::exists(report); }));
  std::ifstream in(report);
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_EQ(all.str(), "/P\n/UPDATE\n/R\n/ARGS\n--foo\na b c\n");
}

TEST(StartDetachedWin, FailuresCarryTheSystemText) {
  auto started = start_detached(L"C:\\no\\such\\installer.exe", "/P");
  ASSERT_FALSE(started);
  EXPECT_TRUE(started.error().find(" (os error ") != std::string::npos) << started.error();
}

}  // namespace
}  // namespace wrenfold::platform
