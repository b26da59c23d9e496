/*
 * Tests the restart hand-off. The earlier process's pid is read from --wait-for-pid on the command
 * line, and then the hand-off waits for that process to end, up to a deadline. Each outcome is
 * written to the core log. The fixture opens the core log in a temporary data folder so the test
 * can read back the logged lines in order.
 */
#include "shell/restart_handoff.h"

#include <gtest/gtest.h>

#include "platform/process.h"
#include "services/core_log.h"
#include "services/data_folder.h"
#include "support/temp_folder.h"

namespace wrenfold::shell {
namespace {

TEST(WaitForPidOption, ParsesOnlyTheFirstOccurrenceStrictly) {
  using Args = std::vector<std::string>;
  struct Case {
    Args args;
    std::optional<std::uint32_t> pid;
  } cases[] = {
      {{"shell"}, std::nullopt},
      {{"shell", "--wait-for-pid"}, std::nullopt},
      {{"shell", "--wait-for-pid", "123"}, 123u},
      {{"shell", "--wait-for-pid", "+123"}, 123u},
      {{"shell", "--wait-for-pid", "0042"}, 42u},
      {{"shell", "--wait-for-pid", "4294967295"}, 4294967295u},
      {{"shell", "--wait-for-pid", "4294967296"}, std::nullopt},
      {{"shell", "--wait-for-pid", "99999999999999999999999"}, std::nullopt},
      {{"shell", "--wait-for-pid", "-1"}, std::nullopt},
      {{"shell", "--wait-for-pid", "12a"}, std::nullopt},
      {{"shell", "--wait-for-pid", ""}, std::nullopt},
      {{"shell", "--wait-for-pid", "+"}, std::nullopt},
      {{"shell", "--wait-for-pid", "-"}, std::nullopt},
      {{"shell", "--wait-for-pid", " 12"}, std::nullopt},
      {{"shell", "--wait-for-pid", "x", "--wait-for-pid", "12"}, std::nullopt},
      {{"shell", "--other", "--wait-for-pid", "7", "--wait-for-pid", "8"}, 7u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wait_for_pid_option(c.args), c.pid) << ::testing::PrintToString(c.args);
  }
}

class HandoffTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LOCALAPPDATA", home.path().c_str(), 1);
    ASSERT_TRUE(services::open_core_log());
  }
  std::vector<std::string> lines() { return testing::log_messages(services::core_log_path()); }
  testing::TempFolder home;
};

TEST_F(HandoffTest, AProcessThatCannotBeOpenedCountsAsEnded) {
  // The largest 32-bit pid cannot be opened, which counts as the process having already exited, so
  // there is no wait.
  restart_handoff(4294967295u);
  EXPECT_EQ(lines(), (std::vector<std::string>{"restart hand-off: waiting for predecessor pid 4294967295",
                                               "restart hand-off: predecessor exited"}));
}

TEST_F(HandoffTest, WaitsForARunningPredecessorToEnd) {
  // The shell blocks on read until its stdin closes, which gives a live process whose end the test
  // controls.
  auto child = platform::spawn_with_pipes("/bin/sh", {"-c", "read line"});
  ASSERT_TRUE(child);
  const auto pid = child->process.pid();
  // Closing stdin after 600ms ends the child well inside the 20s deadline, so the hand-off must
  // see the exit rather than time out.
  std::thread ender([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    child->input.close();
    (void)child->process.wait();
  });
  restart_handoff(pid, std::chrono::seconds(20));
  ender.join();
  EXPECT_EQ(lines().back(), "restart hand-off: predecessor exited");
}

TEST_F(HandoffTest, GivesUpAtTheDeadlineAndGoesOn) {
  auto child = platform::spawn_with_pipes("/bin/sh", {"-c", "read line"});
  ASSERT_TRUE(child);
  // The child stays alive, so the 500ms deadline passes and the hand-off logs a timeout and
  // returns.
  restart_handoff(child->process.pid(), std::chrono::milliseconds(500));
  EXPECT_EQ(lines().back(), "restart hand-off: timed out waiting for predecessor");
  // The child is then ended and reaped so it does not outlive the test.
  child->input.close();
  (void)child->process.wait();
}

}  // namespace
}  // namespace wrenfold::shell
