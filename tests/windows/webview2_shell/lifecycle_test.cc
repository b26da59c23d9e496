// The window's life under the engine double, one shell per case: closing
// it and the session's end stop the core and end with 0, every handler
// removed and the controller closed, and the launch token in no file.
// (The browser process's and a renderer's end: faults_test.cc.)
#include <gtest/gtest.h>

#include "shell_under_double.h"

namespace wrenfold::test::webview2 {
namespace {

// After the shell ended: the web view was closed with no handler left
// registered or held, the core is gone, nothing broke the engine's rules.
void expect_clean_end(ShellRun& run, DWORD core) {
  Json journal = run.journal();
  expect_no_violations(journal);
  bool close_called = false;
  for (const Json& call : of_kind(journal, "call")) {
    close_called = close_called || call["method"] == "ICoreWebView2Controller::Close";
  }
  EXPECT_TRUE(close_called) << "the controller was not closed";
  auto closed = of_kind(journal, "closed");
  ASSERT_FALSE(closed.empty());
  const Json& last = closed.back();
  EXPECT_EQ(last["why"], "Close");
  EXPECT_EQ(last["handlers_registered"], Json::array()) << "handlers never removed";
  EXPECT_EQ(last["held"], Json::object()) << "handlers still held";
  EXPECT_NE(core, 0u);
  EXPECT_FALSE(process_running(core)) << "the core still runs";
}

DWORD wait_for_core(ShellRun& run) {
  DWORD core = 0;
  wait_until([&] { return (core = run.core_process_id()) != 0; });
  return core;
}

// The two ways a window's life ends from outside the page.
struct Ending {
  const char* name;
  void (*end)(ShellRun&);
  // The session's end: the process may not outlive WM_ENDSESSION, so the
  // web view is closed before its handler returns.
  bool closed_inside_end_session = false;
};

class LifecycleEnd : public ::testing::TestWithParam<Ending> {};

TEST_P(LifecycleEnd, StopsTheCoreAndEndsWithZero) {
  ShellRun run;
  ASSERT_FALSE(run.reader_url().empty());
  DWORD core = wait_for_core(run);
  GetParam().end(run);
  auto code = run.wait_exit();
  ASSERT_TRUE(code.has_value()) << "the shell did not end";
  EXPECT_EQ(*code, 0u);
  expect_clean_end(run, core);
  if (GetParam().closed_inside_end_session) {
    auto returned = of_kind(run.journal(), "message_returned");
    ASSERT_EQ(returned.size(), 1u) << "the double did not see WM_ENDSESSION return";
    EXPECT_EQ(returned[0]["open_web_views"], Json::array()) << "the web view was not closed inside WM_ENDSESSION";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lifecycle, LifecycleEnd,
    ::testing::Values(Ending{"ClosingTheWindow", [](ShellRun& run) { run.close_window(); }},
                      Ending{"TheSessionsEnd",
                             [](ShellRun& run) {
                               DWORD_PTR answer = 0;
                               SendMessageTimeoutW(run.window(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                                                   SMTO_ABORTIFHUNG, 30000, &answer);
                               SendMessageTimeoutW(run.window(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF,
                                                   SMTO_ABORTIFHUNG, 30000, &answer);
                             },
                             true}),
    [](const ::testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

TEST(Lifecycle, TheLaunchTokenNeverReachesAFile) {
  ShellRun run;
  ASSERT_FALSE(run.reader_url().empty());
  std::string token = token_of(run.reader_url());
  ASSERT_EQ(token.size(), 64u);
  // The web view that loads the reader keeps its browsing data in memory.
  Json created = run.wait_for({{"kind", "controller_created"}});
  ASSERT_FALSE(created.is_null());
  EXPECT_EQ(created["options"]["IsInPrivateModeEnabled"], true) << created.dump();
  run.close_window();
  ASSERT_TRUE(run.wait_exit().has_value());
  EXPECT_EQ(files_holding(run.folder() / "data", token), std::vector<std::string>{});
}

}  // namespace
}  // namespace wrenfold::test::webview2
