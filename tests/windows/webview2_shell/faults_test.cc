// The shell's faults around its web view, each under the engine double:
// a maximised window stays maximised when the shell shows it again; every
// way out removes the handlers and closes the controller; a failure of the
// web view is shown once, after the engine's handler has returned, and
// names its HRESULT in hex; the documented "no runtime" codes get the
// runtime dialog; the web view comes back after its browser process ended
// and reloads after its renderer ended.
#include <gtest/gtest.h>

#include <windows.h>

#include <set>

#include "shell_dialogs.h"
#include "shell_under_double.h"

namespace wrenfold::test::webview2 {
namespace {

std::vector<Json> of_kind(const Json& entries, const std::string& kind) {
  std::vector<Json> out;
  for (const Json& entry : entries) {
    if (entry["kind"] == kind) out.push_back(entry);
  }
  return out;
}

std::vector<Json> calls(const Json& entries, const std::string& method) {
  std::vector<Json> out;
  for (const Json& entry : entries) {
    if (entry["kind"] == "call" && entry["method"] == method) out.push_back(entry);
  }
  return out;
}

void expect_no_violation(const Json& entries) {
  for (const Json& violation : of_kind(entries, "violation")) ADD_FAILURE() << violation.dump();
}

// Every web view the shell was given ended closed by the shell (or by its
// browser process) with no handler of the shell's still registered.
void expect_every_web_view_closed_clean(const Json& journal) {
  std::set<std::uint64_t> made;
  for (const Json& created : of_kind(journal, "controller_created")) {
    if (created["result"] == "0x00000000") made.insert(created["view"].get<std::uint64_t>());
  }
  ASSERT_FALSE(made.empty());
  for (std::uint64_t view : made) {
    SCOPED_TRACE("web view " + std::to_string(view));
    Json closed;
    for (const Json& entry : of_kind(journal, "closed")) {
      if (entry["view"] == view) closed = entry;
    }
    ASSERT_FALSE(closed.is_null()) << "never closed";
    if (closed["why"] != "browser process exited") {
      EXPECT_TRUE(closed["handlers_registered"].empty()) << closed.dump();
    }
  }
}

TEST(WebView2Faults, AMaximisedWindowStaysMaximisedWhenTheShellShowsItAgain) {
  ShellRun run;
  ASSERT_FALSE(run.reader_url().empty());
  HWND window = run.window();
  // After the shell has shown the reader page.
  ASSERT_TRUE(wait_until([&] { return run.core_log().find("window shown") != std::string::npos; }));
  ASSERT_TRUE(IsWindowVisible(window));
  SendMessageW(window, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  ASSERT_TRUE(IsZoomed(window));

  // The core ends: the status page is shown (navigate, show, focus).
  std::uint64_t since = run.next_seq();
  end_core(run);
  Json status = run.wait_for({{"kind", "document"}, {"uri", {{"$prefix", "http://wrenfold.invalid/?desktop_state=error"}}}},
                             since);
  ASSERT_FALSE(status.is_null()) << run.core_log();
  ASSERT_FALSE(run.wait_for({{"kind", "call"}, {"method", "ICoreWebView2Controller::MoveFocus"}}, since).is_null());
  EXPECT_TRUE(IsWindowVisible(window));
  EXPECT_TRUE(IsZoomed(window)) << "showing the status page restored the maximised window";

  // Restarted from the status page: the reader page is shown again.
  since = run.next_seq();
  Json restarted = run.invoke(status["uri"].get<std::string>(), "restart_core");
  ASSERT_TRUE(restarted.value("ok", false)) << restarted.dump();
  Json reader = run.wait_for({{"kind", "document"}, {"uri", {{"$prefix", "http://127.0.0.1:"}}}}, since);
  ASSERT_FALSE(reader.is_null()) << run.core_log();
  ASSERT_FALSE(
      run.wait_for({{"kind", "call"}, {"method", "ICoreWebView2Controller::put_IsVisible"}}, reader["seq"]).is_null());
  EXPECT_TRUE(IsZoomed(window)) << "showing the reader page restored the maximised window";
  expect_no_violation(run.entries());
}

TEST(WebView2Faults, ClosingRightAfterTheControllerCameRemovesEveryHandlerAndClosesIt) {
  ShellRun run(RunOptions{.wait_for_reader = false});
  // As early as the test can: the bridge script may not be in place yet.
  ASSERT_FALSE(run.wait_for({{"kind", "controller_created"}}).is_null());
  run.close_window();
  auto code = run.wait_exit();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u);
  Json journal = run.journal();
  expect_every_web_view_closed_clean(journal);
  EXPECT_EQ(calls(journal, "ICoreWebView2Controller::Close").size(), 1u);
  expect_no_violation(journal);
}

TEST(WebView2Faults, TheSessionsEndClosesTheWebViewBeforeTheMessageReturns) {
  ShellRun run;
  ASSERT_FALSE(run.reader_url().empty());
  HWND window = run.window();
  std::uint64_t since = run.next_seq();
  // The session ends: the process may not live past this message.
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 60000, &ignored);
  auto code = run.wait_exit();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u);
  Json journal = run.journal();
  // The double notes the web views still open right when the handler
  // returned: the shell's later work cannot make up for a late Close.
  std::vector<Json> returned;
  for (const Json& entry : of_kind(journal, "message_returned")) {
    if (entry["seq"].get<std::uint64_t>() >= since) returned.push_back(entry);
  }
  ASSERT_EQ(returned.size(), 1u) << "the double did not see WM_ENDSESSION return";
  EXPECT_EQ(returned[0]["open_web_views"], Json::array()) << "the web view was not closed inside WM_ENDSESSION";
  expect_every_web_view_closed_clean(journal);
  EXPECT_EQ(run.core_process_id(), 0u);
}

// How the loader reports a failed environment is not documented: by its
// return value, by its handler, or both (the handler before it returns).
TEST(WebView2Faults, AFailedEnvironmentIsShownOnceAfterTheHandlerReturnedInEveryReportingMode) {
  for (const char* mode : {"return", "handler", "both_sync"}) {
    SCOPED_TRACE(mode);
    Json variants = {{"environment_failure", {{"code", static_cast<std::int64_t>(E_ACCESSDENIED)}, {"mode", mode}}}};
    ShellRun run(RunOptions{.variants = variants, .wait_for_reader = false, .connect = false});
    auto dialog = wait_for_dialog(run.process_id(), kPatience);
    ASSERT_TRUE(dialog.has_value()) << "no message";
    EXPECT_NE(dialog->text.find("0x80070005"), std::string::npos) << dialog->text;
    EXPECT_EQ(dialog->text.find("-2147024891"), std::string::npos) << dialog->text;
    dismiss(*dialog);
    // No second message for the same failure.
    auto second = wait_for_dialog(run.process_id(), std::chrono::seconds(3));
    EXPECT_FALSE(second.has_value()) << second->text;
    if (second) dismiss(*second);
    auto code = run.wait_exit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 1u);
    expect_no_violation(run.journal());
  }
}

// ERROR_FILE_NOT_FOUND (none installed) and ERROR_PRODUCT_UNINSTALLED (the
// one in use was uninstalled) are the documented codes for "no runtime";
// ERROR_PATH_NOT_FOUND is not one of them.
TEST(WebView2Faults, OnlyTheDocumentedCodesGetTheRuntimeDialog) {
  struct Case {
    DWORD error;
    bool runtime_dialog;
  };
  for (const Case& c : {Case{ERROR_FILE_NOT_FOUND, true}, Case{ERROR_PRODUCT_UNINSTALLED, true},
                        Case{ERROR_PATH_NOT_FOUND, false}}) {
    SCOPED_TRACE(c.error);
    Json variants = {{"environment_failure",
                      {{"code", static_cast<std::int64_t>(HRESULT_FROM_WIN32(c.error))}, {"mode", "handler"}}}};
    ShellRun run(RunOptions{.variants = variants, .wait_for_reader = false});
    auto dialog = wait_for_dialog(run.process_id(), kPatience);
    ASSERT_TRUE(dialog.has_value()) << "no message";
    bool says_runtime = dialog->text.find("找不到 WebView2 运行时") != std::string::npos;
    EXPECT_EQ(says_runtime, c.runtime_dialog) << dialog->text;
    dismiss(*dialog);
    auto code = run.wait_exit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 1u);
    expect_no_violation(run.journal());
  }
}

// An older runtime answers no ICoreWebView2Environment10: the web view
// cannot be made InPrivate, and the user is asked to update the runtime.
TEST(WebView2Faults, ARuntimeTooOldForAPrivateWebViewIsNamedAndNothingIsLoaded) {
  Json variants = {{"refuse_interfaces", Json::array({"ICoreWebView2Environment10"})}};
  ShellRun run(RunOptions{.variants = variants, .wait_for_reader = false});
  auto dialog = wait_for_dialog(run.process_id(), kPatience);
  ASSERT_TRUE(dialog.has_value()) << "no message";
  EXPECT_NE(dialog->text.find("WebView2 运行时版本过旧"), std::string::npos) << dialog->text;
  dismiss(*dialog);
  auto code = run.wait_exit();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 1u);
  Json journal = run.journal();
  EXPECT_TRUE(calls(journal, "ICoreWebView2::Navigate").empty());
  EXPECT_TRUE(calls(journal, "ICoreWebView2Environment::CreateCoreWebView2Controller").empty());
  expect_no_violation(journal);
}

// A refused step of setting the web view up is no silent blank window: the
// user is told (with the HRESULT in hex), the program ends with 1, and the
// web view, when one was made, is closed with the handlers it got removed.
// The InPrivate mode keeps the launch token off the disk: refused, the start
// stops there and no profile is made on disk.
TEST(WebView2Faults, ARefusedSetUpStepIsReportedNotLeftAsABlankWindow) {
  struct Case {
    const char* method;
    const char* named;     // how the message names the step
    bool controller_made;  // whether the step comes after the controller
  };
  const Case cases[] = {
      {"ICoreWebView2Environment10::CreateCoreWebView2ControllerOptions", "controller options", false},
      {"ICoreWebView2ControllerOptions::put_IsInPrivateModeEnabled", "InPrivate mode", false},
      {"ICoreWebView2Environment10::CreateCoreWebView2ControllerWithOptions", "(controller)", false},
      {"ICoreWebView2Controller::get_CoreWebView2", "(web view)", true},
      {"ICoreWebView2::get_Settings", "settings", true},
      {"ICoreWebView2Settings::put_AreDevToolsEnabled", "developer tools", true},
      {"ICoreWebView2Controller::put_Bounds", "fit the web view", true},
      {"ICoreWebView2Controller::put_IsVisible", "show the web view", true},
      {"ICoreWebView2::AddWebResourceRequestedFilter", "resource filter", true},
      {"ICoreWebView2::add_WebResourceRequested", "resource handler", true},
      {"ICoreWebView2::add_NavigationStarting", "navigations", true},
      {"ICoreWebView2::add_WebMessageReceived", "script bridge", true},
      {"ICoreWebView2::Navigate", "first page", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    Json variants = {{"fail_calls", {{c.method, static_cast<std::int64_t>(E_ACCESSDENIED)}}}};
    ShellRun run(RunOptions{.variants = variants, .wait_for_reader = false});
    auto dialog = wait_for_dialog(run.process_id(), kPatience);
    ASSERT_TRUE(dialog.has_value()) << "no message";
    EXPECT_NE(dialog->text.find("窗口的网页视图无法创建"), std::string::npos) << dialog->text;
    EXPECT_NE(dialog->text.find(c.named), std::string::npos) << dialog->text;
    EXPECT_NE(dialog->text.find("0x80070005"), std::string::npos) << dialog->text;
    dismiss(*dialog);
    auto code = run.wait_exit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 1u);
    Json journal = run.journal();
    bool failed = false;
    for (const Json& entry : journal) failed = failed || (entry["kind"] == "call_failed" && entry["method"] == c.method);
    EXPECT_TRUE(failed);
    if (c.controller_made) {
      expect_every_web_view_closed_clean(journal);
    } else {
      EXPECT_TRUE(of_kind(journal, "controller_created").empty()) << "a web view was made all the same";
      EXPECT_TRUE(calls(journal, "ICoreWebView2::Navigate").empty());
    }
    // Never a profile on disk (where the launch token would be kept).
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(run.folder() / "data", error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      EXPECT_NE(it->path().filename(), "EBWebView") << it->path().string();
    }
    EXPECT_FALSE(error) << error.message();
    expect_no_violation(journal);
  }
}

// A refused call where the web view already shows the reader is no reason
// to stop: the window goes on, and closing it ends the program with 0.
TEST(WebView2Faults, ARefusedCallOnAShowingWebViewLeavesTheWindowWorking) {
  const char* methods[] = {
      "ICoreWebView2Controller::MoveFocus",
      "ICoreWebView2Controller::NotifyParentWindowPositionChanged",
      "ICoreWebView2Controller::Close",
  };
  for (const char* method : methods) {
    SCOPED_TRACE(method);
    ShellRun run;
    ASSERT_FALSE(run.reader_url().empty());
    std::uint64_t since = run.next_seq();
    // Refused from now on: a move and a focus ask for the first two.
    run.set_variants({{"fail_calls", {{method, static_cast<std::int64_t>(E_ACCESSDENIED)}}}});
    HWND window = run.window();
    RECT place{};
    GetWindowRect(window, &place);
    SetWindowPos(window, nullptr, place.left + 10, place.top + 10, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SendMessageW(window, WM_SETFOCUS, 0, 0);
    if (std::string(method) != "ICoreWebView2Controller::Close") {
      EXPECT_FALSE(run.wait_for({{"kind", "call_failed"}, {"method", method}}, since).is_null());
      Json version = run.invoke(run.reader_url(), "app_version");
      EXPECT_TRUE(version.value("ok", false)) << version.dump();
    }
    run.close_window();
    auto code = run.wait_exit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0u);
    Json journal = run.journal();
    EXPECT_FALSE(of_kind(journal, "call_failed").empty());
    expect_no_violation(journal);
  }
}

// Browser process ended: a new environment and controller, the bridge
// script, the filter and the handlers again, and the reader page with its
// token back in the window.
TEST(WebView2Faults, AfterTheBrowserProcessEndedANewWebViewShowsTheReaderAgain) {
  ShellRun run;
  ASSERT_FALSE(run.reader_url().empty());
  HWND window = run.window();
  Json first = run.wait_for({{"kind", "controller_created"}});
  std::uint64_t since = run.act({{"cmd", "process_failed"}, {"failure", "browser"}});
  Json old_closed = run.wait_for({{"kind", "closed"}, {"view", first["view"]}}, since);
  ASSERT_FALSE(old_closed.is_null()) << "the old web view was not closed";
  Json environment = run.wait_for({{"kind", "environment"}}, since);
  ASSERT_FALSE(environment.is_null()) << "no new environment";
  Json created = run.wait_for({{"kind", "controller_created"}}, since);
  ASSERT_FALSE(created.is_null()) << "no new controller";
  EXPECT_EQ(created["result"], "0x00000000");
  EXPECT_NE(created["view"], first["view"]);
  Json reader = run.wait_for({{"kind", "document"}, {"uri", run.reader_url()}}, created["seq"]);
  ASSERT_FALSE(reader.is_null()) << "the reader page did not come back";
  EXPECT_EQ(reader["view"], created["view"]);
  EXPECT_GE(reader["scripts"].get<int>(), 1);
  EXPECT_TRUE(wait_until([&] { return IsWindowVisible(window) != FALSE; }));
  // The new web view answers the page as the old one did.
  Json version = run.invoke(run.reader_url(), "app_version");
  EXPECT_TRUE(version.value("ok", false)) << version.dump();
  // ... and the status page from memory.
  std::uint64_t asked = run.act({{"cmd", "resource"}, {"uri", "http://wrenfold.invalid/index.html"}, {"context", "fetch"}});
  Json served = run.wait_for({{"kind", "resource"}, {"uri", "http://wrenfold.invalid/index.html"}}, asked);
  ASSERT_FALSE(served.is_null());
  EXPECT_EQ(served["served_by"], "program");
  expect_no_violation(run.entries());

  run.close_window();
  auto code = run.wait_exit();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, 0u);
  Json journal = run.journal();
  expect_every_web_view_closed_clean(journal);
  expect_no_violation(journal);
  // The old web view and environment fail every call after the exit: the
  // shell neither removed a handler the exit took nor asked the old
  // environment for anything. (The window may still move the focus or fit
  // the old controller between the exit and the new web view; those calls
  // fail and change nothing.)
  for (const Json& late : of_kind(journal, "call_after_close")) {
    const std::string method = late["method"].get<std::string>();
    if (method.find("::remove_") != std::string::npos || late.contains("environment")) ADD_FAILURE() << late.dump();
  }
}

TEST(WebView2Faults, AfterTheRendererEndedThePageIsReloaded) {
  ShellRun run;
  ASSERT_FALSE(run.reader_url().empty());
  std::uint64_t since = run.act({{"cmd", "process_failed"}, {"failure", "renderer"}});
  Json reload = run.wait_for({{"kind", "call"}, {"method", "ICoreWebView2::Reload"}}, since);
  ASSERT_FALSE(reload.is_null()) << "no reload";
  Json document =
      run.wait_for({{"kind", "document"}, {"uri", run.reader_url()}, {"error_page", false}}, reload["seq"]);
  EXPECT_FALSE(document.is_null()) << "the reader page did not come back";
  EXPECT_TRUE(calls(run.entries(since), "ICoreWebView2Environment10::CreateCoreWebView2ControllerWithOptions").empty());
  expect_no_violation(run.entries());
}

TEST(WebView2Faults, AfterTheStatusPagesRendererEndedTheStatusPageIsReloaded) {
  ShellRun run;
  ASSERT_FALSE(run.reader_url().empty());
  std::uint64_t since = run.next_seq();
  end_core(run);
  Json status = run.wait_for(
      {{"kind", "document"}, {"uri", {{"$prefix", "http://wrenfold.invalid/?desktop_state=error"}}}}, since);
  ASSERT_FALSE(status.is_null());
  since = run.act({{"cmd", "process_failed"}, {"failure", "renderer"}});
  ASSERT_FALSE(run.wait_for({{"kind", "call"}, {"method", "ICoreWebView2::Reload"}}, since).is_null());
  // The reload is the shell's own load of the status page, which no page
  // may start: it goes ahead.
  Json again = run.wait_for({{"kind", "navigation"}, {"uri", status["uri"]}, {"outcome", "committed"}}, since);
  EXPECT_FALSE(again.is_null()) << Json(run.entries(since)).dump();
  expect_no_violation(run.entries());
}

}  // namespace
}  // namespace wrenfold::test::webview2
