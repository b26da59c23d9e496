// One running instance per user on Windows, between real processes: the
// mutex and pipe named from the application identifier and the user's SID.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/single_instance.h"
#include "platform/windows/current_user.h"
#include "platform/windows/single_instance_names.h"
#include "platform/windows/wide_text.h"
#include "win_test_support.h"

namespace wrenfold::platform {
namespace {

using testing::read_line;
using testing::start_child;

// An identifier of this test run, so that runs do not meet.
std::string test_app_id(const char* name) {
  return std::string("com.harlowmede.wrenfoldreader.test.") + name + "." + std::to_string(GetCurrentProcessId());
}

std::string my_sid() {
  auto sid = windows::current_user_sid();
  EXPECT_TRUE(sid) << sid.error();
  auto text = windows::sid_text(*sid);
  EXPECT_TRUE(text) << text.error();
  return *text;
}

TEST(SingleInstanceWin, NamesCarryTheAppIdAndTheUsersSid) {
  const std::string sid = my_sid();
  EXPECT_TRUE(sid.starts_with("S-1-")) << sid;
  EXPECT_EQ(windows::instance_mutex_name("com.harlowmede.wrenfoldreader", sid),
            windows::to_wide("Local\\com.harlowmede.wrenfoldreader-" + sid));
  EXPECT_EQ(windows::instance_pipe_name("com.harlowmede.wrenfoldreader", sid),
            windows::to_wide("\\\\.\\pipe\\com.harlowmede.wrenfoldreader-" + sid));
}

TEST(SingleInstanceWin, ALaterStartHandsItsArgumentsToTheRunningOneAndEndsWithZero) {
  const std::string app = test_app_id("handover");
  auto primary = start_child({"claim", app, "C:\\first", "--first"});
  std::string pending;
  ASSERT_EQ(read_line(primary.output, pending), "primary");

  auto second = start_child({"claim", app, "C:\\work dir", "--wait-for-pid", "12", "a b c", "\xe6\x9d\x8e"});
  EXPECT_EQ(testing::read_to_end(second.output), "second\n");
  ASSERT_TRUE(second.process.wait());
  EXPECT_EQ(second.process.try_wait().value(), "exit code: 0");
  EXPECT_EQ(read_line(primary.output, pending), "start: C:\\work dir|--wait-for-pid|12|a b c|\xe6\x9d\x8e");

  // After the running one has ended, the next start runs.
  primary.input.close();
  ASSERT_TRUE(primary.process.wait());
  auto next = start_child({"claim", app, "C:\\again"});
  std::string next_pending;
  EXPECT_EQ(read_line(next.output, next_pending), "primary");
  next.input.close();
  ASSERT_TRUE(next.process.wait());
}

TEST(SingleInstanceWin, SeveralLaterStartsAreAllHandedOver) {
  const std::string app = test_app_id("several");
  auto primary = start_child({"claim", app, "C:\\p"});
  std::string pending;
  ASSERT_EQ(read_line(primary.output, pending), "primary");
  std::vector<SpawnedChild> later;
  for (int k = 0; k < 4; ++k) later.push_back(start_child({"claim", app, "C:\\l", std::to_string(k)}));
  std::vector<std::string> seen;
  for (int k = 0; k < 4; ++k) {
    auto line = read_line(primary.output, pending);
    ASSERT_TRUE(line);
    seen.push_back(*line);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"start: C:\\l|0", "start: C:\\l|1", "start: C:\\l|2", "start: C:\\l|3"}));
  for (auto& child : later) {
    ASSERT_TRUE(child.process.wait());
    EXPECT_EQ(child.process.try_wait().value(), "exit code: 0");
  }
  primary.input.close();
  ASSERT_TRUE(primary.process.wait());
}

// Another user's instance lives under another name: a start never reaches
// it, and runs as the first instance of its own user.
TEST(SingleInstanceWin, AnotherUsersPipeIsNeverReached) {
  const std::string app = test_app_id("other-user");
  const std::wstring foreign = windows::instance_pipe_name(app, "S-1-5-21-1000000001-1000000002-1000000003-1001");
  HANDLE server = CreateNamedPipeW(foreign.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED, PIPE_TYPE_BYTE, 1, 4096,
                                   4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << GetLastError();
  OVERLAPPED connect{};
  connect.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(ConnectNamedPipe(server, &connect));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));

  auto start = start_child({"claim", app, "C:\\mine"});
  std::string pending;
  EXPECT_EQ(read_line(start.output, pending), "primary");
  start.input.close();
  ASSERT_TRUE(start.process.wait());
  EXPECT_EQ(WaitForSingleObject(connect.hEvent, 0), static_cast<DWORD>(WAIT_TIMEOUT));  // nobody came
  CancelIoEx(server, &connect);
  CloseHandle(connect.hEvent);
  CloseHandle(server);
}

// A pipe of our name that the running instance did not make (a squatter
// that got there first) is not joined: the claim fails with the system's
// text. Windows refuses the first instance of a name in use with "access
// denied" (5). Wine does not know the first-instance flag: it refuses only a
// pipe whose instances are used up, with "all pipe instances are busy"
// (231), so a squatter allowing more instances is tried on Windows only.
TEST(SingleInstanceWin, APipeMadeByOthersIsNotJoined) {
  for (DWORD instances : {DWORD{1}, DWORD{PIPE_UNLIMITED_INSTANCES}}) {
    if (instances != 1 && testing::running_under_wine()) continue;
    const std::string app = test_app_id("squatted") + "." + std::to_string(instances);
    const std::wstring name = windows::instance_pipe_name(app, my_sid());
    HANDLE squatter = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, instances, 4096, 4096, 0, nullptr);
    ASSERT_NE(squatter, INVALID_HANDLE_VALUE) << GetLastError();
    auto claimed = claim_single_instance(app, {{"--x"}, "C:\\"}, [](const instance::InstanceMessage&) {});
    ASSERT_FALSE(claimed) << "instances: " << instances;
    EXPECT_TRUE(claimed.error().starts_with("the single-instance pipe is taken: ")) << claimed.error();
    EXPECT_TRUE(claimed.error().ends_with("(os error 5)") || claimed.error().ends_with("(os error 231)"))
        << claimed.error();
    CloseHandle(squatter);
  }
}

TEST(SingleInstanceWin, TheGuardEndsItsListenerAndFreesTheName) {
  const std::string app = test_app_id("guard");
  {
    auto guard = claim_single_instance(app, {{}, "C:\\"}, [](const instance::InstanceMessage&) {});
    ASSERT_TRUE(guard) << guard.error();
    ASSERT_TRUE(*guard);
  }
  auto again = claim_single_instance(app, {{}, "C:\\"}, [](const instance::InstanceMessage&) {});
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(*again);
  EXPECT_FALSE(claim_single_instance("bad\\id", {{}, ""}, [](const instance::InstanceMessage&) {}));
}

}  // namespace
}  // namespace wrenfold::platform
