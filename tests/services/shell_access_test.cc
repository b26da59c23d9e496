// The window shell's access: nothing reaches the shell once it is closed,
// and closing waits for the calls that are reaching it.
#include "services/shell_access.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "support/fake_shell.h"
#include "support/flag.h"

namespace wrenfold::services {
namespace {

using namespace std::chrono_literals;

TEST(ShellAccess, ReachesTheShellOnlyWhileOpen) {
  testing::FakeShell shell;
  ShellAccess access;
  // Before open there is no shell, so with_main_window returns false without running the callback,
  // and asset_host is empty.
  EXPECT_FALSE(access.with_main_window([](webview::Window&) { ADD_FAILURE() << "not open yet"; }));
  EXPECT_EQ(access.asset_host(), "");

  access.open(shell);
  EXPECT_EQ(access.asset_host(), "localhost");
  EXPECT_EQ(access.asset_root_url(), "wrenfold://localhost/");
  EXPECT_TRUE(access.with_main_window([](webview::Window& window) { (void)window.show(); }));
  // While the access is open, emit and cleanup_before_exit pass through to the shell; they are
  // counted at the end of the test.
  access.emit("e", nlohmann::json(1));
  access.cleanup_before_exit();
  // An open access whose shell has no main window also returns false and skips the callback.
  shell.has_window = false;
  EXPECT_FALSE(access.with_main_window([](webview::Window&) { ADD_FAILURE() << "no main window"; }));
  shell.has_window = true;

  access.close();
  EXPECT_FALSE(access.with_main_window([](webview::Window&) { ADD_FAILURE() << "closed"; }));
  // After close, emits and cleanups are dropped, so the shell records one event and one cleanup in
  // all.
  access.emit("e", nlohmann::json(2));
  access.cleanup_before_exit();
  // Closing is final: a later open does not connect the access again.
  access.open(shell);  // closed for good
  EXPECT_FALSE(access.with_main_window([](webview::Window&) { ADD_FAILURE() << "closed for good"; }));

  EXPECT_EQ(shell.window.requests(), std::vector<std::string>{"show"});
  EXPECT_EQ(shell.emitted().size(), 1u);
  EXPECT_EQ(shell.cleanups(), 1);
}

TEST(ShellAccess, CloseWaitsForTheCallsInProgress) {
  testing::FakeShell shell;
  ShellAccess access;
  access.open(shell);
  testing::Flag inside;
  testing::Flag leave;
  std::thread caller([&] {
    access.with_main_window([&](webview::Window& window) {
      inside.set();
      leave.wait();
      (void)window.show();
    });
  });
  // The test waits until the caller is inside the callback, so close begins while a call is in
  // progress.
  ASSERT_TRUE(inside.wait());
  auto closed = std::async(std::launch::async, [&] { access.close(); });
  // The close must block while the call holds the shell. Not returning within 200ms is taken to
  // mean it is blocked.
  EXPECT_EQ(closed.wait_for(200ms), std::future_status::timeout) << "close returned during a call";
  leave.set();
  closed.get();
  caller.join();
  // The pending call's show reached the window, so close let it finish rather than cutting it off.
  EXPECT_EQ(shell.window.requests(), std::vector<std::string>{"show"}) << "the call in progress finished first";
}

}  // namespace
}  // namespace wrenfold::services
