// The default command set's window operations, asked by the status page of
// the shipped shell under the engine double: the same answers as the Win32
// window itself gives the test, and `present` (a second start of the
// program) bringing the window forward without restoring a maximised one.
#include <gtest/gtest.h>

#include <windows.h>

#include "shell_under_double.h"

namespace wrenfold::test::webview2 {
namespace {

constexpr const char* kStatusPage = "http://wrenfold.invalid/index.html";

class WindowOperations : public SharedShellSuite<WindowOperations> {
 protected:
  // The command's value as the status page gets it; fails the test on an error.
  static Json value_of(const std::string& command, Json args = nullptr) {
    Json reply = run_->invoke(kStatusPage, command, std::move(args));
    EXPECT_TRUE(reply.value("ok", false)) << command << ": " << reply.dump();
    return reply.value("value", Json());
  }
};

Json size_json(int width, int height) { return {{"width", width}, {"height", height}}; }
Json position_json(int x, int y) { return {{"x", x}, {"y", y}}; }

TEST_F(WindowOperations, SizesPositionsTitleAndScaleAreTheWindowsOwn) {
  HWND window = run_->window();
  ASSERT_TRUE(window);
  RECT client{};
  GetClientRect(window, &client);
  RECT frame{};
  GetWindowRect(window, &frame);
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  wchar_t title[256] = {};
  GetWindowTextW(window, title, 256);

  EXPECT_EQ(value_of("window_inner_size"), size_json(client.right, client.bottom));
  EXPECT_EQ(value_of("window_inner_size", {{"label", "main"}}), size_json(client.right, client.bottom));
  EXPECT_EQ(value_of("window_outer_size"), size_json(frame.right - frame.left, frame.bottom - frame.top));
  EXPECT_EQ(value_of("window_inner_position"), position_json(origin.x, origin.y));
  EXPECT_EQ(value_of("window_outer_position"), position_json(frame.left, frame.top));
  EXPECT_EQ(value_of("window_title"), "Wrenfold Reader");
  EXPECT_EQ(std::wstring(title), L"Wrenfold Reader");
  Json scale = value_of("window_scale_factor");
  ASSERT_TRUE(scale.is_number());
  EXPECT_DOUBLE_EQ(scale.get<double>(), GetDpiForWindow(window) / 96.0);
}

TEST_F(WindowOperations, MonitorsComePrimaryFirstWithTheirWorkAreas) {
  Json monitors = value_of("window_monitors");
  ASSERT_TRUE(monitors.is_array());
  ASSERT_EQ(static_cast<int>(monitors.size()), GetSystemMetrics(SM_CMONITORS));
  const Json& primary = monitors.front();
  EXPECT_EQ(primary["position"], position_json(0, 0));
  EXPECT_EQ(primary["size"], size_json(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)));
  RECT work{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(primary["work_area"]["position"], position_json(work.left, work.top));
  EXPECT_EQ(primary["work_area"]["size"], size_json(work.right - work.left, work.bottom - work.top));
  EXPECT_TRUE(primary["name"].is_string());
  EXPECT_GT(primary["scale_factor"].get<double>(), 0.0);

  Json current = value_of("window_current_monitor");
  ASSERT_TRUE(current.is_object());
  HMONITOR holding = MonitorFromWindow(run_->window(), MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{};
  info.cbSize = sizeof info;
  ASSERT_TRUE(GetMonitorInfoW(holding, &info));
  EXPECT_EQ(current["position"], position_json(info.rcMonitor.left, info.rcMonitor.top));
}

TEST_F(WindowOperations, ToggleMaximizeAndTheStateFollowTheWindow) {
  HWND window = run_->window();
  Json state = value_of("window_state");
  EXPECT_EQ(state["visible"], IsWindowVisible(window) != FALSE);
  EXPECT_EQ(state["maximized"], false);
  EXPECT_EQ(state["minimized"], false);
  EXPECT_EQ(state["fullscreen"], false);

  EXPECT_TRUE(value_of("window_toggle_maximize").is_null());
  EXPECT_TRUE(IsZoomed(window));
  EXPECT_EQ(value_of("window_state")["maximized"], true);
  EXPECT_TRUE(value_of("window_toggle_maximize").is_null());
  EXPECT_FALSE(IsZoomed(window));
  EXPECT_EQ(value_of("window_state")["maximized"], false);
}

TEST_F(WindowOperations, TheReaderPageMayNotUseThem) {
  Json reply = run_->invoke(run_->reader_url(), "window_inner_size");
  EXPECT_FALSE(reply.value("ok", true)) << reply.dump();
  EXPECT_EQ(reply["error"], "command window_inner_size not allowed on this page");
}

TEST_F(WindowOperations, DeveloperToolsOpenByTheCommandAndCloseOnlyByTheirWindow) {
  EXPECT_EQ(value_of("webview_is_devtools_open"), false);
  std::uint64_t since = run_->next_seq();
  EXPECT_TRUE(value_of("webview_open_devtools").is_null());
  EXPECT_FALSE(run_->wait_for({{"kind", "devtools"}, {"by", "program"}, {"opened", true}}, since).is_null());
  EXPECT_EQ(value_of("webview_is_devtools_open"), true);
  // WebView2 has no call that closes them: the answer says so, and they
  // are off for the keyboard and the context menu from the next page on.
  // Their window was not closed, as far as the shell can know: still open.
  Json closed = run_->invoke(kStatusPage, "webview_close_devtools");
  EXPECT_FALSE(closed.value("ok", true)) << closed.dump();
  EXPECT_NE(closed.value("error", "").find("cannot close the developer tools' window"), std::string::npos);
  EXPECT_EQ(value_of("webview_is_devtools_open"), true);
  // Asked again: the same answer (the user may not have closed it yet).
  Json again = run_->invoke(kStatusPage, "webview_close_devtools");
  EXPECT_EQ(again.value("error", ""), closed.value("error", "")) << again.dump();
}

// A second start hands over to the running shell, which presents its
// window: a maximised window comes forward still maximised. (Minimised
// and maximised, see the backend's own window tests: under Wine's X11
// driver without a window manager a minimised window of a running loop
// does not keep its state.)
TEST_F(WindowOperations, ASecondStartBringsTheWindowForwardStillMaximised) {
  HWND window = run_->window();
  // After the shell has shown the reader page.
  auto shown = std::chrono::steady_clock::now() + kPatience;
  while (run_->core_log().find("window shown") == std::string::npos && std::chrono::steady_clock::now() < shown) {
    Sleep(50);
  }
  // Under Wine's X11 driver without a window manager, the X events of an
  // earlier resize (the toggle test's restore, or the maximise itself) can
  // reach the shell's loop late and undo a maximise, before or after the
  // second start. Maximise until the state holds across two turns of the
  // shell's loop (each command is one), so that what the second start finds
  // is the state the test set; and since a late event can still undo it
  // while the shell presents the window, the round is tried up to three
  // times. A shell that restores the window when presenting it (SW_SHOWNORMAL,
  // SW_RESTORE) fails every round.
  bool kept = false;
  for (int round = 0; round < 3 && !kept; ++round) {
    int held = 0;
    for (int attempt = 0; attempt < 5 && held < 2; ++attempt) {
      if (!IsZoomed(window)) SendMessageW(window, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
      held = 0;
      while (held < 2 && value_of("window_state")["maximized"] == true) ++held;
    }
    ASSERT_EQ(held, 2) << "the window did not stay maximised before the second start";
    ASSERT_TRUE(IsZoomed(window));

    std::uint64_t since = run_->next_seq();
    ShellRun second(RunOptions{.wait_for_reader = false, .connect = false});
    auto code = second.wait_exit();
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0u);
    // Presented: shown and focused.
    ASSERT_FALSE(run_->wait_for({{"kind", "call"}, {"method", "ICoreWebView2Controller::MoveFocus"}}, since).is_null());
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_FALSE(IsIconic(window));
    kept = IsZoomed(window) != FALSE;
  }
  EXPECT_TRUE(kept) << "presenting restored the maximised window, three times";
  SendMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0);
}

}  // namespace
}  // namespace wrenfold::test::webview2
