// The real shell's window under X: what reaches the disk of the web view's
// site data, and bringing the window forward on a second start under a
// window manager that prevents focus stealing.
#include <gtest/gtest.h>

#include "e2e/private_display.h"
#include "e2e/shell_process.h"

namespace wrenfold::testing {
namespace {

// Every file below `folder` that contains `needle`.
std::vector<std::string> files_containing(const std::filesystem::path& folder, const std::string& needle) {
  std::vector<std::string> found;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (!it->is_regular_file()) continue;
    if (testing::read_file(it->path()).find(needle) != std::string::npos) found.push_back(it->path().string());
  }
  return found;
}

TEST(ShellSiteData, TheLaunchTokenNeverReachesAFile) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
  ShellProcess shell{FIXTURE_CORE_PATH};
  // A reader page the engine would keep in its disk cache, which also keeps
  // state of its own.
  shell.env["WF_FIXTURE_CACHEABLE"] = "1";
  shell.env["WF_FIXTURE_PAGE_SCRIPT"] =
      "localStorage.setItem('reader-state', 'kept'); await fetch('/'); report({loaded: location.pathname});";
  const pid_t pid = shell.start();
  ASSERT_TRUE(eventually([&] { return !shell.records("report").empty(); })) << testing::read_file(shell.log_path());
  ASSERT_GE(shell.records("request").size(), 2u);
  const std::string token = shell.records("stdin").at(0)["token"];
  ASSERT_EQ(token.size(), 64u);
  // The engine writes its cache a few seconds after a load: watch the site
  // data for a while (ending early when the token shows up), then again
  // after the shell has ended.
  const auto data = shell.folder / "data" / "WrenfoldReaderDesktopSpike";
  EXPECT_FALSE(eventually([&] { return !files_containing(data, token).empty(); }, 10s))
      << files_containing(data, token).at(0);
  ::kill(pid, SIGTERM);
  ASSERT_EQ(shell.wait_exit(pid), 0);

  EXPECT_FALSE(files_containing(data / "webview", "reader-state").empty()) << "the page's own state is kept";
  EXPECT_EQ(files_containing(data, token), std::vector<std::string>{});
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

TEST(ShellSecondStart, BringsTheMinimisedWindowBackAndActiveUnderFocusRules) {
  if (command_output("for t in openbox Xvfb xdotool xmessage; do command -v $t; done | wc -l") != "4\n") {
    GTEST_SKIP() << "needs openbox, Xvfb, xdotool and xmessage (tools/install-deps.sh installs them)";
  }
  // openbox keeps a window from taking the focus from the one the user
  // works in unless the request carries a later user time.
  PrivateDisplay display{PrivateDisplay::WindowManager::openbox};
  ASSERT_TRUE(display.ready()) << "openbox did not start on a private X server: " << display.window_manager_output();
  ShellProcess shell{FIXTURE_CORE_PATH};
  shell.env["DISPLAY"] = display.name();
  const pid_t first = shell.start();
  ASSERT_TRUE(shell.wait_for_log("window shown")) << testing::read_file(shell.log_path());
  std::string window;
  ASSERT_TRUE(eventually([&] {
    window = trimmed(display.run("xdotool search --onlyvisible --pid " + std::to_string(first) +
                                 " --name '^Wrenfold Reader$' | head -1"));
    return !window.empty();
  }));

  // The user clicks into the reader (the shell's last interaction time),
  // then works in another window: clicked into it, it has the focus and
  // the latest user time.
  display.run("xdotool windowactivate --sync " + window + "; xdotool mousemove --window " + window +
              " 300 300 click 1");
  pid_t other = ::fork();
  if (other == 0) {
    ::setenv("DISPLAY", display.name().c_str(), 1);
    ::execlp("xmessage", "xmessage", "-name", "other-window", "-geometry", "400x200+50+50", "another program",
             nullptr);
    ::_exit(127);
  }
  std::string other_window;
  ASSERT_TRUE(eventually([&] {
    other_window = trimmed(display.run("xdotool search --onlyvisible --classname other-window | head -1"));
    return !other_window.empty();
  }));
  display.run("xdotool windowactivate --sync " + other_window + "; xdotool mousemove --sync 100 100 click 1");
  ASSERT_TRUE(eventually([&] { return trimmed(display.run("xdotool getactivewindow")) == other_window; }));
  display.run("xdotool windowminimize --sync " + window);
  ASSERT_TRUE(eventually([&] {
    return display.run("xprop -id " + window + " _NET_WM_STATE").find("_NET_WM_STATE_HIDDEN") != std::string::npos;
  }));

  // A second start from a terminal: no startup id, no activation token.
  const pid_t second = shell.start();
  EXPECT_EQ(shell.wait_exit(second, 20s), 0);
  EXPECT_TRUE(eventually([&] { return trimmed(display.run("xdotool getactivewindow")) == window; }, 10s))
      << "active: " << display.run("xdotool getactivewindow") << " shell window: " << window;
  EXPECT_EQ(display.run("xprop -id " + window + " _NET_WM_STATE").find("_NET_WM_STATE_HIDDEN"), std::string::npos)
      << "restored from minimised";
  EXPECT_NE(display.run("xwininfo -id " + window).find("IsViewable"), std::string::npos);

  ::kill(other, SIGTERM);
  ::waitpid(other, nullptr, 0);
  ::kill(first, SIGTERM);
  EXPECT_EQ(shell.wait_exit(first), 0);
}

}  // namespace
}  // namespace wrenfold::testing
