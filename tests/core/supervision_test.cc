// The reader core's whole supervision against a real child process: launch
// with the token on standard input, the READY handshake, output capture,
// the end of the core, stop and restart.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/core_supervisor.h"
#include "lib/url/url.h"
#include "services/core_log.h"
#include "services/data_folder.h"
#include "services/shell_access.h"
#include "support/fake_shell.h"
#include "support/temp_folder.h"

namespace wrenfold::core {
namespace {

using namespace std::chrono_literals;
using testing::log_messages;

// The texts the status page shows for a core that did not come up or went.
constexpr const char* kReadyFailedText = "阅读器核心启动超时或提前退出。详见 logs/core.log。";
// These constants are compared with the decoded message parameter of the status page's URL.
constexpr const char* kBadAddressText = "阅读器核心返回了无效的启动地址。";
constexpr const char* kCoreExitedText = "阅读器核心已退出。可点击下方按钮重新启动；详见 logs/core.log。";

// Each test gets a fresh home folder, with LOCALAPPDATA pointing inside it at a folder name that
// holds blanks. The fixture core is copied to where the supervisor looks for it. A FakeShell
// stands behind the shell access and records what the window is asked to do.
class SupervisionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("LOCALAPPDATA", (home / "data with blanks").c_str(), 1);
    std::filesystem::create_directories(home / "shell" / "core");
    std::filesystem::copy_file(FIXTURE_CORE_PATH, home / "shell" / "core" / "wrenfold-reader-core");
    ::setenv("WF_FIXTURE_RECORD", record_path().c_str(), 1);
    // The tests set these variables to steer the fixture core. The environment lasts for the whole
    // test process, so all of them are cleared here to keep one test's settings out of the next.
    for (const char* name : {"WF_FIXTURE_STDOUT_HEX", "WF_FIXTURE_STDERR_HEX", "WF_FIXTURE_READY",
                             "WF_FIXTURE_NO_READY", "WF_FIXTURE_PRINT_TOKEN", "WF_FIXTURE_EXIT_EARLY",
                             "WF_FIXTURE_EXIT_AFTER_MS", "WF_FIXTURE_IGNORE_EOF", "WF_FIXTURE_READY_DELAY_MS",
                             "WF_FIXTURE_TICK_MS", "WF_FIXTURE_FLOOD_LINES", "WF_FIXTURE_AFTER_READY_HEX"}) {
      ::unsetenv(name);
    }
    // The access must be opened on the fake shell before the supervisor that uses it is built.
    access.open(shell);
    // The supervisor's installing predicate reads the test's atomic flag, so a test can mark a
    // core's end as expected while the core runs.
    core.emplace(access, home / "shell", [this] { return installing.load(); });
  }
  void TearDown() override {
    // Stops every core within 2s before the supervisor is destroyed.
    core->shut_down(2s);
    core.reset();
  }

  std::filesystem::path record_path() const { return home / "record.jsonl"; }
  // The fixture core appends one JSON object per line to the record file. Only entries whose
  // "event" field equals the argument are kept.
  std::vector<nlohmann::json> records(const std::string& event) {
    std::vector<nlohmann::json> out;
    std::ifstream in(record_path());
    for (std::string line; std::getline(in, line);) {
      auto entry = nlohmann::json::parse(line);
      if (entry["event"] == event) out.push_back(entry);
    }
    return out;
  }
  std::vector<std::string> log() { return log_messages(services::core_log_path()); }
  bool log_has(const std::string& line) {
    auto lines = log();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  // Waits until the core log holds `line`.
  bool wait_for_log(const std::string& line, std::chrono::milliseconds limit = 20s) {
    // The wait helpers poll every 20ms until their deadline and report whether the condition was
    // met.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (log_has(line)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // Waits until the fixture core has recorded `event`.
  bool wait_for_record(const std::string& event, std::chrono::milliseconds limit = 20s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (!records(event).empty()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The message the status page was last sent with, decoded ("" when the
  // last navigation has none).
  std::string shown_message() {
    // Parses the last navigation and form-decodes its query to pick out the message parameter.
    auto navs = shell.window.navigations();
    if (navs.empty()) return "";
    auto page = url::parse(navs.back());
    if (!page) return "";
    for (const auto& [name, value] : url::form_urldecode(page->query.value_or(""))) {
      if (name == "message") return value;
    }
    return "";
  }
  std::string reader_token() {
    auto navs = shell.window.navigations();
    // Takes everything after the first "token=" in the last navigation.
    return navs.empty() ? "" : navs.back().substr(navs.back().find("token=") + 6);
  }

  // Members are destroyed in reverse order, so the temporary home, which holds the log and the
  // record file, goes last.
  testing::TempFolder home;
  testing::FakeShell shell;
  services::ShellAccess access;
  std::atomic<bool> installing{false};
  // Destroyed first: it stops its cores and waits for their output pumps,
  // which reach the window stand-in above.
  std::optional<CoreSupervisor> core;
};

TEST_F(SupervisionTest, LaunchHandsTheTokenOverAndOpensTheReaderAtReady) {
  ASSERT_TRUE(core->launch_core());
  ASSERT_TRUE(shell.window.wait_for_navigation_containing("http://127.0.0.1:"));
  // Waits for three requests: the navigation followed by show and focus, which are checked below.
  ASSERT_TRUE(shell.window.wait_for([](auto& r) { return r.size() >= 3; }));

  const auto start = records("start").at(0);
  // The core is told to read its token from standard input, to open no browser, to pick its own
  // port and to use the program's data folder.
  EXPECT_EQ(start["args"], nlohmann::json({"--token-stdin", "--no-open", "--port", "0", "--data-dir",
                                           services::data_folder().string()}));
  const auto input = records("stdin").at(0);
  // The token travels on the core's standard input, never in its arguments. It is exactly 65
  // bytes: the hex digits plus a line feed.
  EXPECT_EQ(input["bytes"], 65) << "64 hexadecimal digits and a line feed";
  const std::string token = input["token"];
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);

  const std::string url = shell.window.navigations().at(0);
  EXPECT_TRUE(url.ends_with("/?token=" + token)) << url;
  EXPECT_EQ(core->current_core_origin(), url.substr(0, url.find("/?")));
  auto requests = shell.window.requests();
  EXPECT_EQ(std::vector<std::string>(requests.begin() + 1, requests.begin() + 3),
            (std::vector<std::string>{"show", "focus"}));

  const auto lines = log();
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0], "spawning core: " + (home / "shell" / "core" / "wrenfold-reader-core").string());
  EXPECT_TRUE(lines[1].starts_with("[stdout] READY http://127.0.0.1:"));
  // The log announces the navigation without its URL, so the token appears nowhere in it.
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 5),
            (std::vector<std::string>{"navigating webview to reader (launch credential omitted)",
                                      "native reader navigation sent", "window shown"}));
  // No log line carries the token, the READY line included.
  for (const auto& line : lines) EXPECT_EQ(line.find(token), std::string::npos) << line;
}

TEST_F(SupervisionTest, EveryLaunchMakesANewToken) {
  ASSERT_TRUE(core->launch_core());
  ASSERT_TRUE(core->launch_core());
  // Both cores have read their token, and the first core's input was closed
  // when the second replaced it in the slot.
  const auto until = std::chrono::steady_clock::now() + 10s;
  // Polls until both tokens are recorded and the first core has reported its input closed.
  while ((records("stdin").size() < 2 || records("stdin-closed").empty()) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  auto inputs = records("stdin");
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_NE(inputs[0]["token"], inputs[1]["token"]);
  // Exactly one close: the first core's, when the second replaced it. The second core is still
  // running.
  EXPECT_EQ(records("stdin-closed").size(), 1u);
}

TEST_F(SupervisionTest, OutputIsCapturedLineByLineWithTheTokenHidden) {
  // stdout: CRLF, trailing blanks, an empty line; stderr: trailing blanks kept.
  ::setenv("WF_FIXTURE_STDOUT_HEX", "6162630d0a6162632020200a0a", 1);
  ::setenv("WF_FIXTURE_STDERR_HEX", "6162630d0a61626320200a0a", 1);
  ::setenv("WF_FIXTURE_PRINT_TOKEN", "1", 1);
  ASSERT_TRUE(core->launch_core());
  ASSERT_TRUE(shell.window.wait_for_navigation_containing("token="));
  // The core prints its token on both streams. Reaching the stderr line means the masking has been
  // applied there.
  ASSERT_TRUE(wait_for_log("[stderr] stderr token [launch credential omitted]"));
  const std::string token = records("stdin").at(0)["token"];
  for (const char* line : {"[stdout] abc", "[stdout] ", "[stderr] abc", "[stderr] abc  ", "[stderr] ",
                           "[stdout] token is [launch credential omitted] and again [launch credential omitted]"}) {
    EXPECT_TRUE(log_has(line)) << line;
  }
  const auto lines = log();
  // Both "abc\r\n" and the line with trailing blanks strip to "abc" on stdout, so that text is
  // logged twice.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), std::string("[stdout] abc")), 2);
  const std::string raw = testing::read_file(services::core_log_path());
  EXPECT_EQ(raw.find(token), std::string::npos);
  // No CR survives in the raw log, because both strip rules remove it from a line's end.
  EXPECT_EQ(raw.find('\r'), std::string::npos);
}

TEST_F(SupervisionTest, InvalidUtf8EndsOnlyTheStreamThatCarriedIt) {
  ::setenv("WF_FIXTURE_STDERR_HEX", "6f6b0a62616420ff0a6166746572", 1);
  ASSERT_TRUE(core->launch_core());
  ASSERT_TRUE(shell.window.wait_for_navigation_containing("token="));
  // Lines before the bad one are logged on stderr.
  EXPECT_TRUE(wait_for_log("[stderr] ok"));
  EXPECT_FALSE(log_has("[stderr] after"));
  const auto lines = log();
  // stdout is read by its own pump, so the READY line is still logged there.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("[stdout] READY"); }));
}

TEST_F(SupervisionTest, AFloodOfOutputIsCapturedWhole) {
  ::setenv("WF_FIXTURE_FLOOD_LINES", "100000", 1);
  ASSERT_TRUE(core->launch_core());
  const std::string line = "[stdout] " + std::string(99, 'x');
  // The deadline is generous because 100000 lines are written through rotation.
  const auto until = std::chrono::steady_clock::now() + 60s;
  std::size_t count = 0;
  // About 12 MB: the lines are spread over the rotated generations too.
  while (std::chrono::steady_clock::now() < until) {
    count = 0;
    // Counts across the current log and its three rotated generations, since about 12 MB do not
    // fit in one.
    for (const char* name : {"core.log", "core.log.1", "core.log.2", "core.log.3"}) {
      const auto lines = log_messages(services::core_log_folder() / name);
      count += static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }
    if (count == 100000) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(count, 100000u);
  // The handshake completes despite the flood.
  EXPECT_TRUE(shell.window.wait_for_navigation_containing("token=")) << "READY still handled";
}

TEST_F(SupervisionTest, ACoreThatEndsBeforeReadyBringsTheErrorPage) {
  ::setenv("WF_FIXTURE_EXIT_EARLY", "4", 1);
  ::setenv("WF_FIXTURE_STDOUT_HEX", "6e6f2066696e616c206c696e6520666565640a6c617374", 1);
  ASSERT_TRUE(core->launch_core());
  ASSERT_TRUE(shell.window.wait_for_navigation_containing("desktop_state=error"));
  // The core exits before printing READY. Its final partial line is still logged, because the
  // reader returns a last line without a line feed.
  EXPECT_TRUE(log_has("[stdout] last")) << "a last line without line feed is logged";
  EXPECT_TRUE(log_has("core never printed READY (timeout or early exit)"));
  EXPECT_EQ(shown_message(), kReadyFailedText);
  // Pins the exact percent-encoding of the message at the end of the error page's URL.
  EXPECT_TRUE(shell.window.navigations().back().ends_with(
      "message=%E9%98%85%E8%AF%BB%E5%99%A8%E6%A0%B8%E5%BF%83%E5%90%AF%E5%8A%A8%E8%B6%85%E6%97%B6%E6%88%96%E6%8F%90"
      "%E5%89%8D%E9%80%80%E5%87%BA%E3%80%82%E8%AF%A6%E8%A7%81+logs%2Fcore.log%E3%80%82"));
}

TEST_F(SupervisionTest, InvalidUtf8AfterReadyEndsThePumpLikeTheEndOfOutput) {
  // "ok", then a line that is not UTF-8, then "after": the capture ends at
  // the bad line, and the end is judged as the core's exit.
  ::setenv("WF_FIXTURE_AFTER_READY_HEX", "6f6b0a62616420ff0a61667465720a", 1);
  ASSERT_TRUE(core->launch_core());
  ASSERT_TRUE(shell.window.wait_for_navigation_containing("token="));
  ASSERT_TRUE(shell.window.wait_for_navigation_containing("desktop_state=error"));
  EXPECT_TRUE(log_has("[stdout] ok"));
  EXPECT_FALSE(log_has("[stdout] after"));
  // The last start record is the core launched by this test.
  const std::string pid = std::to_string(records("start").back()["pid"].get<int>());
  EXPECT_TRUE(log_has("core pid " + pid + " exited while the app was running"));
  EXPECT_EQ(shown_message(), kCoreExitedText);
  // Once the core has gone, no origin is recorded any more.
  EXPECT_EQ(core->current_core_origin(), std::nullopt);
}

TEST_F(SupervisionTest, WindowFailuresAtReadyAreLoggedAndHandled) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string logged;      // the start of the line the failure leaves in the log
    const char* then_logged;  // a line that must follow it, or nullptr
  };
  // Each case sets up one window failure and the log line expected for it. A failed show still
  // leaves the navigation logged as sent.
  const Case cases[] = {
      {"no main window", [&] { shell.has_window = false; }, "get_webview_window(main) returned None at READY",
       nullptr},
      {"navigation refused", [&] { shell.window.fail_navigation("engine gone"); },
       "native reader navigation FAILED: engine gone", nullptr},
      {"show refused", [&] { shell.window.fail_show("no display"); }, "window show FAILED: no display",
       "native reader navigation sent"},
  };
  for (const Case& c : cases) {
    // Applies this case's fault to the fake shell before the launch.
    c.arrange();
    ASSERT_TRUE(core->launch_core()) << c.name;
    auto logged = [&] {
      for (const std::string& line : log()) {
        if (line.starts_with(c.logged)) return true;
      }
      return false;
    };
    // Polls the log until a line starts with the expected text, for up to 20s.
    for (auto until = std::chrono::steady_clock::now() + 20s; !logged() && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(logged()) << c.name;
    EXPECT_TRUE(log_has("navigating webview to reader (launch credential omitted)")) << c.name;
    if (c.then_logged) {
      EXPECT_TRUE(log_has(c.then_logged)) << c.name;
    }
    // Neither a failed navigation nor a failed show leaks the token into the log.
    EXPECT_FALSE(log_has(reader_token())) << c.name << ": the token stays out of the log";
    // Stops this case's core, restores the window and resets the stop flag before the next case.
    core->stop_core(5s);
    shell.has_window = true;
    shell.window.fail_navigation("");
    shell.window.fail_show("");
    core->clear_stop_request();
  }
}

TEST_F(SupervisionTest, ReadyFailuresDuringAStopShowNothing) {
  ::setenv("WF_FIXTURE_NO_READY", "1", 1);
  ASSERT_TRUE(core->launch_core());
  // The stop comes while the core is still silent, so the handshake ends because of the stop and
  // not because of a failure.
  core->stop_core(5s);
  ASSERT_TRUE(wait_for_log("core pid " + std::to_string(records("start").at(0)["pid"].get<int>()) +
                           " exited: exit code: 0"));
  // The output must be fully read before the test can claim that nothing was shown.
  ASSERT_TRUE(core->wait_for_output_end(5s));
  EXPECT_TRUE(shell.window.navigations().empty());
  // An end caused by a stop is neither logged as a READY failure nor shown.
  EXPECT_FALSE(log_has("core never printed READY (timeout or early exit)"));
}

TEST_F(SupervisionTest, ReadyAddressesOfTheWrongFormAreRefused) {
  struct Case {
    const char* ready;
    const char* log_line;
  } cases[] = {
      {"READY http://localhost:{port}/", "unexpected core READY address"},
      {"READY 127.0.0.1:{port}", "invalid core READY address"},
  };
  for (const auto& c : cases) {
    ::setenv("WF_FIXTURE_READY", c.ready, 1);
    // Counts navigations first, so each case waits for the one its own launch causes.
    const auto before = shell.window.navigations().size();
    ASSERT_TRUE(core->launch_core());
    ASSERT_TRUE(shell.window.wait_for_navigations(before + 1));
    EXPECT_TRUE(shell.window.navigations().back().find("desktop_state=error") != std::string::npos);
    EXPECT_EQ(shown_message(), kBadAddressText) << c.ready;
    EXPECT_TRUE(wait_for_log(c.log_line)) << c.ready;
  }
  // A refused address records no origin.
  EXPECT_FALSE(core->current_core_origin().has_value());
}

TEST_F(SupervisionTest, NoReadyWithinTheLimitIsAFailureAtTheNextLine) {
  // The core keeps printing lines past the limit; its READY line comes too late.
  ::setenv("WF_FIXTURE_READY_DELAY_MS", "1500", 1);
  ::setenv("WF_FIXTURE_TICK_MS", "100", 1);
  // With a 500ms limit and a line every 100ms, the first line after the limit fails the handshake.
  // The READY line at 1500ms is written but never read.
  ASSERT_TRUE(core->launch_core(500ms));
  ASSERT_TRUE(shell.window.wait_for_navigation_containing("desktop_state=error"));
  EXPECT_TRUE(log_has("core never printed READY (timeout or early exit)"));
  EXPECT_EQ(shown_message(), kReadyFailedText);
  ASSERT_TRUE(wait_for_record("ready")) << "the core has written its late READY line";
  // The only navigation is the error page.
  EXPECT_EQ(shell.window.navigations().size(), 1u) << "its READY line is never read";
  ::unsetenv("WF_FIXTURE_READY_DELAY_MS");
  ::unsetenv("WF_FIXTURE_TICK_MS");
}

TEST_F(SupervisionTest, ASilentCoreFailsTheHandshakeAtTheLimit) {
  ::setenv("WF_FIXTURE_NO_READY", "1", 1);
  ASSERT_TRUE(core->launch_core(500ms));
  // A core that prints nothing fails once the 500ms limit passes, well inside the 5s wait.
  ASSERT_TRUE(shell.window.wait_for_navigation_containing("desktop_state=error", 5s));
  EXPECT_TRUE(log_has("core never printed READY (timeout or early exit)"));
  EXPECT_EQ(shown_message(), kReadyFailedText);
}

TEST_F(SupervisionTest, ACoreThatDiesAfterReadyIsReportedOnce) {
  ::setenv("WF_FIXTURE_EXIT_AFTER_MS", "300", 1);
  ASSERT_TRUE(core->launch_core());
  // The core exits 300ms after READY, so the reader page comes first and the error page follows.
  ASSERT_TRUE(shell.window.wait_for_navigation_containing("desktop_state=error"));
  const int pid = records("start").at(0)["pid"];
  EXPECT_TRUE(log_has("core pid " + std::to_string(pid) + " exited while the app was running"));
  EXPECT_EQ(shown_message(), kCoreExitedText);
  // The origin is cleared when the core goes.
  EXPECT_FALSE(core->current_core_origin().has_value());
}

TEST_F(SupervisionTest, AnExpectedEndShowsNoErrorPage) {
  // Two rounds: an ordinary stop, then a stop while the installing flag is set.
  for (bool install : {false, true}) {
    ASSERT_TRUE(core->launch_core());
    ASSERT_TRUE(shell.window.wait_for_navigation_containing("token="));
    installing.store(install);
    if (install) {
      ::setenv("WF_FIXTURE_EXIT_AFTER_MS", "0", 1);
    }
    core->stop_core(5s);
    // Waits until the output has ended before clearing the stop flag and the installing flag.
    ASSERT_TRUE(core->wait_for_output_end(5s));
    core->clear_stop_request();
    installing.store(false);
  }
  // Neither round navigates to the error page.
  for (const auto& nav : shell.window.navigations()) EXPECT_EQ(nav.find("desktop_state=error"), std::string::npos);
}

TEST_F(SupervisionTest, StopClosesInputAndWaitsForThePoliteExit) {
  ASSERT_TRUE(core->launch_core());
  ASSERT_TRUE(wait_for_log("window shown"));
  // Without an argument, stop waits up to 10s, as the log line shows.
  core->stop_core();
  const std::string pid = std::to_string(records("start").at(0)["pid"].get<int>());
  auto lines = log();
  // Closing the input is logged first, then the core's own exit with code 0. Nothing follows those
  // two lines.
  EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
            (std::vector<std::string>{"stdin closed for core pid " + pid + "; waiting up to 10s",
                                      "core pid " + pid + " exited: exit code: 0"}));
  EXPECT_TRUE(core->stop_requested());
  EXPECT_FALSE(core->has_core());
}

TEST_F(SupervisionTest, StopKillsACoreThatIgnoresTheEndOfItsInput) {
  ::setenv("WF_FIXTURE_IGNORE_EOF", "1", 1);
  ASSERT_TRUE(core->launch_core());
  ASSERT_TRUE(shell.window.wait_for_navigation_containing("token="));
  // The core ignores the end of its input, so after 700ms it is killed, and that is the last line
  // logged.
  core->stop_core(700ms);
  const std::string pid = std::to_string(records("start").at(0)["pid"].get<int>());
  EXPECT_EQ(log().back(), "core pid " + pid + " did not exit in time; killing");
  EXPECT_TRUE(log_has("stdin closed for core pid " + pid + "; waiting up to 700ms"));
  // kill with signal 0 only probes: a nonzero result means no such process is left.
  EXPECT_NE(::kill(std::stoi(pid), 0), 0) << "the core is gone";
}

TEST_F(SupervisionTest, StopWithoutACoreDoesNothingButSetTheFlag) {
  // The log is opened first, so an empty log proves the stop wrote nothing.
  ASSERT_TRUE(services::open_core_log());
  core->stop_core();
  EXPECT_TRUE(core->stop_requested());
  EXPECT_TRUE(log().empty());
}

// Restart is accepted only from the status page's own origin. Pages with the same host but another
// scheme or port, and the reader page itself, are refused.
TEST_F(SupervisionTest, RestartIsOnlyForTheStatusPage) {
  ASSERT_TRUE(core->launch_core());
  ASSERT_TRUE(shell.window.wait_for_navigation_containing("token="));
  const std::string reader = shell.window.navigations().back();

  // The reader page, and pages that share only the built-in origin's host.
  for (const std::string& page : {reader, std::string("http://localhost:1234/"), std::string("https://localhost/"),
                                  std::string("wrenfold://localhost:8080/")}) {
    auto refused = core->restart_core(page);
    ASSERT_FALSE(refused) << page;
    EXPECT_EQ(refused.error(), "核心恢复入口仅供应用恢复页使用。");
  }
  // Refused restarts do not touch the running core: its input stays open.
  EXPECT_TRUE(records("stdin-closed").empty());

  // The status page's URL, query included, is accepted. The running core is stopped with a 5s wait
  // and a new one is launched.
  auto restarted = core->restart_core("wrenfold://localhost/?desktop_state=error&message=x", 5s);
  ASSERT_TRUE(restarted) << restarted.error();
  EXPECT_EQ(*restarted, "restarting");
  // A restart clears the stop flag that its own stop had set.
  EXPECT_FALSE(core->stop_requested());
  EXPECT_TRUE(log_has("user-requested core restart"));
  ASSERT_TRUE(shell.window.wait_for_navigations(2));
  // Two start records and two reader navigations, and no error page.
  EXPECT_EQ(records("start").size(), 2u);
  for (const auto& nav : shell.window.navigations()) EXPECT_EQ(nav.find("desktop_state=error"), std::string::npos);
}

TEST_F(SupervisionTest, LaunchFailuresAreReportedWithTheirTexts) {
  // A folder where the core belongs is passed over; nothing at the fallback.
  std::filesystem::remove(home / "shell" / "core" / "wrenfold-reader-core");
  // A folder at the core's path counts as no core, and nothing is found elsewhere either, so the
  // launch fails with the not-found text.
  std::filesystem::create_directory(home / "shell" / "core" / "wrenfold-reader-core");
  auto launched = core->launch_core();
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), "找不到 wrenfold-reader-core（先运行 tools/packaging 的 PyInstaller 构建）");

  // setup_launch logs the launch failure and sends the status page with the failure message.
  core->setup_launch();
  EXPECT_TRUE(log_has("core launch failed: " + launched.error()));
  EXPECT_TRUE(shell.window.navigations().back().find("desktop_state=error&message=%E6%A0%B8%E5%BF%83") !=
              std::string::npos);

  // A core file that cannot be executed.
  std::filesystem::remove(home / "shell" / "core" / "wrenfold-reader-core");
  // A plain text file at the core's path is found but cannot be executed, so the spawn reports the
  // system's permission error.
  std::ofstream(home / "shell" / "core" / "wrenfold-reader-core") << "not a program";
  launched = core->launch_core();
  ASSERT_FALSE(launched);
  EXPECT_EQ(launched.error(), "spawn core [" + (home / "shell" / "core" / "wrenfold-reader-core").string() +
                                  "]: Permission denied (os error 13)");
}

// Injects a thread starter that fails its Nth call and starts the other threads as usual.
TEST_F(SupervisionTest, AnOutputPumpWhoseThreadCannotStartFailsTheLaunch) {
  const std::string refused = "Resource temporarily unavailable (os error 11)";
  const std::string error = "cannot start a thread to read the core's output: " + refused;
  // The first thread asked for is the standard error pump's, the second the
  // standard output pump's.
  for (int failing : {1, 2}) {
    SCOPED_TRACE(failing);
    auto started = std::make_shared<std::atomic<int>>(0);
    core->shut_down(2s);
    // The old supervisor is shut down before a new one, built with the failing starter, replaces
    // it in the same optional.
    core.emplace(access, home / "shell", [this] { return installing.load(); },
                 [started, failing, refused](std::function<void()> work) -> Status {
                   if (++*started == failing) return fail(refused);
                   return threads::start_detached(std::move(work));
                 });
    const auto shown_before = shell.window.navigations().size();
    core->setup_launch();
    // Exactly one navigation is added: the status page with the launch failure.
    ASSERT_EQ(shell.window.navigations().size(), shown_before + 1);
    EXPECT_EQ(shown_message(), "核心服务启动失败：" + error);
    EXPECT_TRUE(log_has("core launch failed: " + error));
    // The core that was started is stopped with the next stop.
    EXPECT_TRUE(core->has_core());
    // The record file survives between rounds, so round two waits for a second start record in
    // total.
    for (auto until = std::chrono::steady_clock::now() + 20s;
         records("start").size() < static_cast<std::size_t>(failing) && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(records("start").size(), static_cast<std::size_t>(failing));
    const int pid = records("start").back()["pid"];
    core->stop_core(5s);
    // The stop ends the core that was left in the slot.
    EXPECT_NE(::kill(pid, 0), 0);
  }
}

TEST_F(SupervisionTest, TheExitStopsTheCoreOfARestartInProgressAndLaunchesNoOther) {
  // The core ignores the end of its input and its READY address is refused.
  ::setenv("WF_FIXTURE_IGNORE_EOF", "1", 1);
  ::setenv("WF_FIXTURE_READY", "READY http://localhost:{port}/", 1);
  ASSERT_TRUE(core->launch_core());
  ASSERT_TRUE(shell.window.wait_for_navigation_containing("desktop_state=error"));
  const int first = records("start").at(0)["pid"];

  // The restart blocks while it waits up to 1500ms for a core that ignores the end of its input.
  auto restart = std::async(std::launch::async, [&] { return core->restart_core("wrenfold://localhost/", 1500ms); });
  ASSERT_TRUE(wait_for_log("stdin closed for core pid " + std::to_string(first) + "; waiting up to 1500ms"));
  // shut_down runs while that restart is still waiting for the core.
  core->shut_down(1500ms);  // the exit, while the restart waits for the core
  EXPECT_NE(::kill(first, 0), 0) << "the core being stopped is gone when the exit returns";
  // The interrupted restart fails with the shutting-down text instead of launching.
  EXPECT_EQ(restart.get(), std::unexpected(std::string(kShuttingDownText)));
  EXPECT_EQ(records("start").size(), 1u) << "no core launched after the exit";
  auto lines = log();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("spawning core: "); }), 1);
  // After shut_down, every launch is refused with the same text.
  EXPECT_EQ(core->launch_core(), std::unexpected(std::string(kShuttingDownText)));
  EXPECT_TRUE(core->wait_for_output_end(5s));
  ::unsetenv("WF_FIXTURE_IGNORE_EOF");
  ::unsetenv("WF_FIXTURE_READY");
}

TEST_F(SupervisionTest, TheExitWaitsForALaunchInProgressAndStopsItsCore) {
  std::vector<std::future<Status>> launches;
  // Four launches race with the shutdown. Any of them may or may not have spawned a core by the
  // time it begins.
  for (int i = 0; i < 4; ++i) launches.push_back(std::async(std::launch::async, [&] { return core->launch_core(); }));
  core->shut_down(5s);
  EXPECT_FALSE(core->has_core());
  for (auto& launch : launches) (void)launch.get();
  // Every core has seen the end of its input (a core replaced in the slot
  // too) and so ends; the output of all of them ends.
  EXPECT_TRUE(core->wait_for_output_end(5s));
  // Every core that started also saw its input closed, including cores replaced in the slot.
  EXPECT_EQ(records("stdin-closed").size(), records("start").size());
}

TEST_F(SupervisionTest, RestartAfterAFailedLaunchStartsACore) {
  // A restart needs no earlier core, even after a failed launch. Here it starts the first one.
  auto restarted = core->restart_core("wrenfold://localhost/");
  ASSERT_TRUE(restarted) << restarted.error();
  ASSERT_TRUE(shell.window.wait_for_navigation_containing("token="));
}

// A core printing one long line without a line feed: the pump holds the
// bytes it read and writes them to the log without another copy. Measured
// in a process of its own (long_line_probe) from /proc/self/status.
TEST(LongLineMemory, ALongLineCostsAtMostOneCopyBeyondTheBytesRead) {
  // The line is 64 MiB, that is 67108864 bytes.
  constexpr std::size_t kLine = std::size_t{64} << 20;
  // The probe runs in its own process, so this test's allocations do not count in the resident
  // figure it reports.
  FILE* probe = ::popen((std::string(LONG_LINE_PROBE_PATH) + " " + std::to_string(kLine)).c_str(), "r");
  ASSERT_NE(probe, nullptr);
  long long rise = -1;
  std::size_t logged = 0;
  // The probe prints two numbers: the rise in resident memory and the longest logged line.
  const int fields = std::fscanf(probe, "%lld %zu", &rise, &logged);
  EXPECT_EQ(::pclose(probe), 0);
  ASSERT_EQ(fields, 2);
  // The logged line is "[<seconds>] [stdout] " followed by the line. For a 10-digit time that is
  // 12 + 10 = 22 bytes more than kLine.
  EXPECT_EQ(logged, std::string("[0] [stdout] ").size() - 1 + std::to_string(std::time(nullptr)).size() + kLine)
      << "the whole line reached the log";
  EXPECT_GT(rise, 0);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer's shadow memory and freed-block quarantine count as
  // resident too: the bound says nothing in such a build.
  GTEST_SKIP() << "resident memory rose by " << rise << " bytes; not judged under a sanitizer";
#endif
  // The bound is the bytes read plus one copy: 2 × 64 MiB = 128 MiB.
  EXPECT_LE(static_cast<std::size_t>(rise), 2 * kLine) << "peak rise " << rise << " bytes for a " << kLine << "-byte line";
  std::printf("long line of %zu bytes: resident memory rose by %lld bytes (%.2f x the line)\n", kLine, rise,
              static_cast<double>(rise) / static_cast<double>(kLine));
}

}  // namespace
}  // namespace wrenfold::core
