/*
 * Checks that ProcessWaiter, opened on a pid, reports whether that process ended within a timeout,
 * and that open refuses pids it cannot attach to.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

#include "platform/process.h"
#include "posix_test_support.h"

namespace wrenfold::platform {
namespace {

using namespace std::chrono_literals;

TEST(ProcessWaiter, WaitsForARunningProcess) {
  auto child = spawn_with_pipes(test::child_fixture(), {"wait-stdin-eof"});
  ASSERT_TRUE(child) << child.error();
  auto waiter = ProcessWaiter::open(child->process.pid());
  ASSERT_TRUE(waiter);
  // The child waits for end of file on its input, so both a short and a zero timeout report it
  // still running.
  EXPECT_FALSE(waiter->wait_for_exit(20ms));
  EXPECT_FALSE(waiter->wait_for_exit(0ms));
  child->input.close();
  EXPECT_TRUE(waiter->wait_for_exit(10s));
  // Once the exit has been seen, a zero timeout keeps reporting it.
  EXPECT_TRUE(waiter->wait_for_exit(0ms));

  ProcessWaiter moved = std::move(*waiter);
  EXPECT_TRUE(moved.wait_for_exit(0ms));
  EXPECT_FALSE(waiter->wait_for_exit(0ms));  // moved-from holds nothing
}

TEST(ProcessWaiter, ThisProcessIsRunning) {
  auto waiter = ProcessWaiter::open(static_cast<std::uint32_t>(::getpid()));
  ASSERT_TRUE(waiter);
  EXPECT_FALSE(waiter->wait_for_exit(10ms));
}

TEST(ProcessWaiter, ProcessesThatCannotBeOpened) {
  auto child = spawn_with_pipes(test::child_fixture(), {"exit", "0"});
  ASSERT_TRUE(child) << child.error();
  const std::uint32_t gone = child->process.pid();
  ASSERT_TRUE(child->process.wait());

  // The reaped child's pid names no process any more; 0 names none either, and the last two values
  // turn negative as a pid_t.
  const std::uint32_t ids[] = {gone, 0u, 4294967295u, static_cast<std::uint32_t>(INT_MAX) + 1u};
  for (std::uint32_t id : ids) EXPECT_FALSE(ProcessWaiter::open(id)) << id;
}

}  // namespace
}  // namespace wrenfold::platform
