// The window's life under the engine double, one shell per case: closing
// it and the session's end stop the core and end with 0, every handler
// removed and the controller closed, also while the web view is still
// being made; and the launch token in no file.
// (The browser process's and a renderer's end: faults_test.cc.)
#include <gtest/gtest.h>

#include <windows.h>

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
  void (*end)(ShellRun&, HWND window);
  // The session's end: the process may not outlive WM_ENDSESSION, so the
  // web view is closed before its handler returns.
  bool closed_inside_end_session = false;
};

const Ending kEndings[] = {
    {"ClosingTheWindow", [](ShellRun&, HWND window) { PostMessageW(window, WM_CLOSE, 0, 0); }},
    {"TheSessionsEnd",
     [](ShellRun&, HWND window) {
       DWORD_PTR answer = 0;
       SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 30000, &answer);
       SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 30000, &answer);
     },
     true},
};

std::string ending_name(const ::testing::TestParamInfo<Ending>& info) { return info.param.name; }

// The web views the double noted open when WM_ENDSESSION's handler returned.
void expect_nothing_open_when_the_session_ended(const Json& journal) {
  auto returned = of_kind(journal, "message_returned");
  ASSERT_EQ(returned.size(), 1u) << "the double did not see WM_ENDSESSION return";
  EXPECT_EQ(returned[0]["open_web_views"], Json::array()) << "the web view was not closed inside WM_ENDSESSION";
}

class LifecycleEnd : public ::testing::TestWithParam<Ending> {};

TEST_P(LifecycleEnd, StopsTheCoreAndEndsWithZero) {
  ShellRun run;
  ASSERT_FALSE(run.reader_url().empty());
  DWORD core = wait_for_core(run);
  GetParam().end(run, run.window());
  auto code = run.wait_exit();
  ASSERT_TRUE(code.has_value()) << "the shell did not end";
  EXPECT_EQ(*code, 0u);
  expect_clean_end(run, core);
  if (GetParam().closed_inside_end_session) expect_nothing_open_when_the_session_ended(run.journal());
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, LifecycleEnd, ::testing::ValuesIn(kEndings), ending_name);

// The window goes while its web view is still being made (the double holds
// the creation): the engine calls the creation's handler with E_ABORT
// before DestroyWindow returns, inside the shell's own tear-down. That
// abort is the shell's own doing: no message about it, no crash, no call
// on what the aborted creation never gave, the core stopped, exit code 0.
class EndingWhileTheWebViewIsMade : public ::testing::TestWithParam<Ending> {};

TEST_P(EndingWhileTheWebViewIsMade, TheAbortedCreationEndsQuietlyAndCleanly) {
  ShellRun run(RunOptions{.variants = {{"hold_controller", true}}, .wait_for_reader = false});
  Json held = run.wait_for({{"kind", "controller_held"}});
  ASSERT_FALSE(held.is_null()) << "the shell never asked for its web view";
  HWND window = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(held["parent"].get<std::uint64_t>()));
  DWORD core = wait_for_core(run);
  ASSERT_NE(core, 0u);
  GetParam().end(run, window);
  auto code = run.wait_exit();
  ASSERT_TRUE(code.has_value()) << "the shell did not end (a message box waiting?)";
  EXPECT_EQ(*code, 0u);

  Json journal = run.journal();
  expect_no_violations(journal);
  auto created = of_kind(journal, "controller_created");
  ASSERT_EQ(created.size(), 1u) << Json(created).dump();
  EXPECT_EQ(created[0]["result"], "0x80004004");
  EXPECT_EQ(created[0]["when"], "inside DestroyWindow of the parent");
  // The shell's handler returned (a fault inside it would have been
  // swallowed with the window procedure that DestroyWindow ran).
  EXPECT_EQ(of_kind(journal, "controller_completion_returned").size(), 1u) << "the completion handler never returned";
  // Nothing was asked of a web view that never came, nor of a closed one.
  EXPECT_TRUE(of_kind(journal, "call_after_close").empty()) << Json(of_kind(journal, "call_after_close")).dump();
  EXPECT_TRUE(of_kind(journal, "not_implemented").empty()) << Json(of_kind(journal, "not_implemented")).dump();
  // The shell did not take its own abort for a failure of the web view.
  EXPECT_EQ(run.shell_stderr().find("could not be created"), std::string::npos) << run.shell_stderr();
  EXPECT_FALSE(process_running(core)) << "the core still runs";
  if (GetParam().closed_inside_end_session) expect_nothing_open_when_the_session_ended(journal);
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, EndingWhileTheWebViewIsMade, ::testing::ValuesIn(kEndings), ending_name);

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
