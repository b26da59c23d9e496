// The real shell under Xvfb with the fixture reader core.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "e2e/private_display.h"
#include "e2e/shell_process.h"

namespace wrenfold::testing {
namespace {

// The error section's first button is "重新启动核心". A click on the page's
// empty corner puts the keyboard's starting point before it, Tab reaches it,
// Return presses it. The page gives no sign that it has finished loading,
// so this is done again until the shell logs the restart. The shell runs on
// a display of its own, where no other test's window takes the keys.
void press_the_restart_button(const PrivateDisplay& display, pid_t pid, ShellProcess& shell) {
  for (int attempt = 0; attempt < 10 && !shell.log_has("user-requested core restart"); ++attempt) {
    display.run("w=$(xdotool search --onlyvisible --pid " + std::to_string(pid) +
                " --name '^Wrenfold Reader$' | head -1); [ -n \"$w\" ] && "
                "xdotool windowfocus --sync $w mousemove --window $w 4 4 click 1 key Tab Return");
    (void)eventually([&] { return shell.log_has("user-requested core restart"); }, 3s);
  }
}

class ShellEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs an X display (DISPLAY is unset)";
  }
  ShellProcess shell{FIXTURE_CORE_PATH};
};

TEST_F(ShellEndToEnd, StartsTheCoreShowsTheReaderAndStopsTheCoreOnExit) {
  shell.env["WF_FIXTURE_PAGE_SCRIPT"] =
      "report({version: await wrenfoldShell.invoke('app_version')});"
      "report({restart: await wrenfoldShell.invoke('restart_core').then(v => ({ok: v}), e => ({err: e}))});";
  const pid_t pid = shell.start();

  ASSERT_TRUE(eventually([&] { return shell.records("report").size() >= 2; })) << testing::read_file(shell.log_path());
  const auto input = shell.records("stdin").at(0);
  EXPECT_EQ(input["bytes"], 65);
  const auto requests = shell.records("request");
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.at(0)["token"], input["token"]) << "the reader page is asked for with the launch token";

  const auto reports = shell.records("report");
  EXPECT_EQ(reports.at(0)["value"]["version"], "0.4.9");
  // The access rules refuse it before the command runs.
  EXPECT_EQ(reports.at(1)["value"]["restart"]["err"], "command restart_core not allowed on this page");
  EXPECT_TRUE(eventually([] { return reader_window_viewable(); }, 10s));

  for (const char* line : {"navigating webview to reader (launch credential omitted)", "native reader navigation sent",
                           "window shown"}) {
    EXPECT_TRUE(shell.log_has(line)) << line;
  }
  const std::string token = input["token"];
  EXPECT_EQ(testing::read_file(shell.log_path()).find(token), std::string::npos);

  ::kill(pid, SIGTERM);
  EXPECT_EQ(shell.wait_exit(pid), 0);
  const std::string core_pid = std::to_string(shell.records("start").at(0)["pid"].get<int>());
  EXPECT_TRUE(shell.log_has("stdin closed for core pid " + core_pid + "; waiting up to 10s"));
  EXPECT_TRUE(shell.log_has("core pid " + core_pid + " exited: exit code: 0"));
  EXPECT_EQ(shell.records("stdin-closed").size(), 1u);
}

TEST_F(ShellEndToEnd, ACrashedCoreBringsTheErrorPageWhoseButtonRestartsIt) {
  PrivateDisplay display;
  ASSERT_TRUE(display.ready()) << "no private X server (Xvfb)";
  shell.env["DISPLAY"] = display.name();
  // Each core crashes once the reader has asked for its page, so the
  // restarted one is asked for its page too, however slow the machine.
  shell.env["WF_FIXTURE_EXIT_AFTER_PAGE_MS"] = "1500";
  const pid_t pid = shell.start();
  ASSERT_TRUE(eventually([&] { return !shell.records("start").empty(); }));
  const std::string first = std::to_string(shell.records("start").at(0)["pid"].get<int>());
  ASSERT_TRUE(shell.wait_for_log("core pid " + first + " exited while the app was running"));
  EXPECT_TRUE(eventually([&] { return reader_window_viewable(display.name()); }, 10s));

  press_the_restart_button(display, pid, shell);
  ASSERT_TRUE(shell.wait_for_log("user-requested core restart")) << testing::read_file(shell.log_path());
  ASSERT_TRUE(eventually([&] { return shell.records("start").size() == 2; }));
  EXPECT_TRUE(eventually([&] { return shell.records("request").size() == 2; }));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(shell.wait_exit(pid), 0);
}

TEST_F(ShellEndToEnd, AnExitDuringARestartLaunchesNoCoreAndLeavesNoneBehind) {
  // A core that ignores the end of its input and whose READY address is
  // refused: the status page shows the error and its retry button.
  PrivateDisplay display;
  ASSERT_TRUE(display.ready()) << "no private X server (Xvfb)";
  shell.env["DISPLAY"] = display.name();
  shell.env["WF_FIXTURE_IGNORE_EOF"] = "1";
  shell.env["WF_FIXTURE_READY"] = "READY http://localhost:{port}/";
  const pid_t pid = shell.start();
  ASSERT_TRUE(shell.wait_for_log("unexpected core READY address")) << testing::read_file(shell.log_path());
  ASSERT_TRUE(eventually([&] { return reader_window_viewable(display.name()); }, 10s));
  const int core_pid = shell.records("start").at(0)["pid"].get<int>();

  press_the_restart_button(display, pid, shell);
  ASSERT_TRUE(shell.wait_for_log("stdin closed for core pid " + std::to_string(core_pid) + "; waiting up to 10s"))
      << testing::read_file(shell.log_path());
  ASSERT_TRUE(shell.log_has("user-requested core restart"));

  // The exit request while the restart waits for the old core, and a
  // second start while the shell shuts down (the stop takes 10 s).
  ::kill(pid, SIGTERM);
  const pid_t second = shell.start();
  EXPECT_EQ(shell.wait_exit(second, 30s), 0) << "the second start is turned away without a crash";
  EXPECT_EQ(shell.wait_exit(pid, 30s), 0) << testing::read_file(shell.log_path());

  EXPECT_TRUE(shell.log_has("core pid " + std::to_string(core_pid) + " did not exit in time; killing"));
  EXPECT_EQ(shell.records("start").size(), 1u) << "no core was launched after the exit request";
  const auto lines = shell.log();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("spawning core: "); }), 1)
      << testing::read_file(shell.log_path());
  EXPECT_NE(::kill(core_pid, 0), 0) << "the core is gone with the shell";
}

TEST_F(ShellEndToEnd, ASecondStartHandsOverToTheRunningInstance) {
  const pid_t first = shell.start();
  ASSERT_TRUE(shell.wait_for_log("window shown"));
  const pid_t second = shell.start({"--some", "arg"});
  EXPECT_EQ(shell.wait_exit(second, 20s), 0);
  EXPECT_EQ(shell.records("start").size(), 1u) << "the second start launched no core";
  EXPECT_EQ(::waitpid(first, nullptr, WNOHANG), 0) << "the first instance keeps running";
  ::kill(first, SIGTERM);
  EXPECT_EQ(shell.wait_exit(first), 0);
}

TEST_F(ShellEndToEnd, AStartWhoseHandOverIsNotTakenEndsWithoutRunning) {
  // A process holds the instance socket but never takes a message.
  const auto socket_path = shell.folder / "run" / "com.harlowmede.wrenfoldreader.sock";
  int holder = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 16), 0);

  const pid_t start = shell.start();
  EXPECT_EQ(shell.wait_exit(start, 30s), 1);
  EXPECT_TRUE(shell.records("start").empty()) << "the start ran a core of its own";
  ::close(holder);
}

TEST_F(ShellEndToEnd, WaitsForItsPredecessorBeforeStarting) {
  pid_t sleeper = ::fork();
  if (sleeper == 0) {
    ::execl("/bin/sleep", "sleep", "1", nullptr);
    ::_exit(127);
  }
  const pid_t pid = shell.start({"--wait-for-pid", std::to_string(sleeper)});
  ::waitpid(sleeper, nullptr, 0);
  ASSERT_TRUE(shell.wait_for_log("window shown"));
  auto lines = shell.log();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "restart hand-off: waiting for predecessor pid " + std::to_string(sleeper));
  EXPECT_EQ(lines[1], "restart hand-off: predecessor exited");
  EXPECT_TRUE(lines[2].starts_with("spawning core: "));
  ::kill(pid, SIGTERM);
  EXPECT_EQ(shell.wait_exit(pid), 0);
}

TEST_F(ShellEndToEnd, AMissingCoreIsReportedOnTheStatusPage) {
  std::filesystem::remove(shell.folder / "app" / "core" / "wrenfold-reader-core");
  const pid_t pid = shell.start();
  ASSERT_TRUE(shell.wait_for_log("core launch failed: 找不到 wrenfold-reader-core（先运行 tools/packaging 的 PyInstaller 构建）"));
  EXPECT_TRUE(eventually([] { return reader_window_viewable(); }, 10s)) << "the error page is shown";
  ::kill(pid, SIGTERM);
  EXPECT_EQ(shell.wait_exit(pid), 0);
}

TEST(ShellConfiguration, AnUpdateEndpointThatIsNotHttpsStopsTheStartWithCode101) {
  TempFolder folder;
  const std::string command = "LOCALAPPDATA=" + folder.path().string() + " XDG_RUNTIME_DIR=" + folder.path().string() +
                              " " + INSECURE_SHELL_PATH + " 2>&1; echo \"exit $?\"";
  const std::string output = command_output(command);
  EXPECT_NE(output.find("The configured updater endpoint must use a secure protocol like `https`."), std::string::npos)
      << output;
  EXPECT_TRUE(output.ends_with("exit 101\n")) << output;
  EXPECT_FALSE(std::filesystem::exists(folder / "WrenfoldReaderDesktopSpike")) << "nothing was started";
}

}  // namespace
}  // namespace wrenfold::testing
