// The Win32 window operations of the default command set on a real window
// (no web view in it): the same answers as the Linux window, show keeping
// a maximised window maximised (fault 5), present bringing it forward
// without restoring it, and every operation callable from another thread.
#include <gtest/gtest.h>

#include <windows.h>

#include <future>

#include "webview/webview2/ui_wake.h"
#include "webview/webview2/webview2_window.h"

namespace wrenfold::webview::webview2 {
namespace {

struct TestWindow {
  std::shared_ptr<UiThread> ui;
  std::unique_ptr<Webview2Window> window;
  int closes = 0;
  int session_ends_seen = 0;

  // The constructor records failures with EXPECT rather than ASSERT, so a failed creation leaves
  // `window` empty; each test then stops at its own ASSERT_TRUE(t.window).
  TestWindow() {
    // The UI thread is this test's own thread. The window and the tests' direct Win32 calls all
    // run here.
    auto made = ui_thread_for_current_thread();
    EXPECT_TRUE(made.has_value());
    ui = *made;
    WindowSettings settings{.label = "main", .title = "Wrenfold Reader 窗口", .width = 640, .height = 480};
    // The close callback counts every exit request. It also counts, separately, the ones that came
    // with `session_ends` set, which ClosingAndTheSessionsEndAreExitRequests checks.
    auto created = Webview2Window::create(ui, settings, "http://wrenfold.invalid/index.html", [this](bool session_ends) {
      ++closes;
      if (session_ends) ++session_ends_seen;
    });
    EXPECT_TRUE(created.has_value()) << (created ? "" : created.error());
    if (created) window = std::move(*created);
  }
  // The window is destroyed before the UI thread is ended. A test that already called
  // destroy_now() still reaches this line, so destroy_now() is called a second time here.
  ~TestWindow() {
    if (window) window->destroy_now();
    ui->end();
  }
  HWND hwnd() const { return window->handle(); }
  // A failed state query is recorded as a test failure and read as a default-constructed
  // WindowState. The caller's field checks then still run.
  WindowState state() {
    auto now = window->state();
    EXPECT_TRUE(now.has_value());
    return now.value_or(WindowState{});
  }
};

// Pumps this (UI) thread's messages until `done` is ready.
template <class T>
T pump_until(std::future<T>& done) {
  // The future is polled with a zero timeout so that this thread keeps dispatching its own
  // messages between checks. Sleep(5) keeps the loop from spinning while the queue is empty.
  while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    Sleep(5);
  }
  return done.get();
}

TEST(Webview2WindowOperations, ACreatedWindowIsHiddenNormalAndNamedByItsTitle) {
  TestWindow t;
  ASSERT_TRUE(t.window);
  WindowState state = t.state();
  EXPECT_FALSE(state.visible);
  EXPECT_FALSE(state.maximized);
  EXPECT_FALSE(state.minimized);
  EXPECT_FALSE(state.fullscreen);
  auto title = t.window->title();
  ASSERT_TRUE(title.has_value());
  EXPECT_EQ(*title, "Wrenfold Reader 窗口");
}

TEST(Webview2WindowOperations, SizesAndPositionsAreTheClientAreaAndTheFrame) {
  TestWindow t;
  ASSERT_TRUE(t.window);
  ASSERT_TRUE(t.window->show());
  RECT client{};
  GetClientRect(t.hwnd(), &client);
  RECT frame{};
  GetWindowRect(t.hwnd(), &frame);
  POINT origin{0, 0};
  ClientToScreen(t.hwnd(), &origin);

  auto inner = t.window->inner_size();
  ASSERT_TRUE(inner.has_value());
  // inner_size is compared with the client rectangle, whose left and top are always 0. Its right
  // and bottom are therefore the width and height.
  EXPECT_EQ(*inner, (PixelSize{client.right, client.bottom}));
  auto scale = t.window->scale_factor();
  ASSERT_TRUE(scale.has_value());
  EXPECT_GT(*scale, 0.0);
  // Created at the configured inner size in logical pixels.
  EXPECT_NEAR(inner->width, 640 * *scale, 1.0);
  EXPECT_NEAR(inner->height, 480 * *scale, 1.0);

  auto outer = t.window->outer_size();
  ASSERT_TRUE(outer.has_value());
  EXPECT_EQ(*outer, (PixelSize{frame.right - frame.left, frame.bottom - frame.top}));
  EXPECT_GE(outer->width, inner->width);
  // The width may equal the inner width on a frameless side, but the height must be larger because
  // the frame includes the caption.
  EXPECT_GT(outer->height, inner->height);  // the title bar

  auto inner_at = t.window->inner_position();
  ASSERT_TRUE(inner_at.has_value());
  EXPECT_EQ(*inner_at, (PixelPosition{origin.x, origin.y}));
  auto outer_at = t.window->outer_position();
  ASSERT_TRUE(outer_at.has_value());
  EXPECT_EQ(*outer_at, (PixelPosition{frame.left, frame.top}));
  // The frame's top-left is the outer position and the client origin in screen coordinates is the
  // inner position. The frame starts at or above the client area.
  EXPECT_LE(outer_at->y, inner_at->y);
}

TEST(Webview2WindowOperations, MonitorsComePrimaryFirstWithTheirWorkAreas) {
  TestWindow t;
  ASSERT_TRUE(t.window);
  auto monitors = t.window->monitors();
  ASSERT_TRUE(monitors.has_value()) << monitors.error();
  ASSERT_FALSE(monitors->empty());
  int count = GetSystemMetrics(SM_CMONITORS);
  // The list must hold exactly one entry per monitor the system reports.
  EXPECT_EQ(static_cast<int>(monitors->size()), count);
  const MonitorInfo& primary = monitors->front();
  // The primary monitor holds the virtual screen's origin.
  EXPECT_EQ(primary.position, (PixelPosition{0, 0}));
  // The primary monitor's size is checked against SM_CXSCREEN/SM_CYSCREEN, and its work area
  // against SPI_GETWORKAREA, both of which describe the primary display.
  EXPECT_EQ(primary.size, (PixelSize{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}));
  EXPECT_FALSE(primary.name.empty());
  EXPECT_GT(primary.scale_factor, 0.0);
  RECT work{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0));
  EXPECT_EQ(primary.work_position, (PixelPosition{work.left, work.top}));
  EXPECT_EQ(primary.work_size, (PixelSize{work.right - work.left, work.bottom - work.top}));
  for (const MonitorInfo& monitor : *monitors) {
    EXPECT_LE(monitor.work_size.width, monitor.size.width);
    EXPECT_LE(monitor.work_size.height, monitor.size.height);
  }

  auto current = t.window->current_monitor();
  ASSERT_TRUE(current.has_value());
  ASSERT_TRUE(current->has_value());
  bool listed = false;
  for (const MonitorInfo& monitor : *monitors) {
    // A monitor counts as listed when both its name and its position match, so two monitors
    // sharing a name do not produce a false match.
    listed = listed || (monitor.name == (*current)->name && monitor.position == (*current)->position);
  }
  EXPECT_TRUE(listed);
}

TEST(Webview2WindowOperations, ToggleMaximizeMaximisesAndRestores) {
  TestWindow t;
  ASSERT_TRUE(t.window);
  ASSERT_TRUE(t.window->show());
  ASSERT_TRUE(t.window->toggle_maximize());
  EXPECT_TRUE(t.state().maximized);
  ASSERT_TRUE(t.window->toggle_maximize());
  EXPECT_FALSE(t.state().maximized);
}

TEST(Webview2WindowOperations, ShowKeepsAMaximisedWindowMaximised) {
  TestWindow t;
  ASSERT_TRUE(t.window);
  ASSERT_TRUE(t.window->show());
  WindowState shown = t.state();
  EXPECT_TRUE(shown.visible);
  EXPECT_FALSE(shown.maximized);
  ASSERT_TRUE(t.window->toggle_maximize());
  ASSERT_TRUE(t.state().maximized);
  // A status-page switch, READY, a later start: show() each time.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(t.window->show());
    WindowState state = t.state();
    EXPECT_TRUE(state.visible);
    EXPECT_TRUE(state.maximized) << "show() number " << i + 1 << " restored the maximised window";
  }
  // Hidden (the exit request hides it) and shown again: still maximised.
  t.window->hide_now();
  EXPECT_FALSE(t.state().visible);
  ASSERT_TRUE(t.window->show());
  EXPECT_TRUE(t.state().visible);
  EXPECT_TRUE(t.state().maximized);
}

TEST(Webview2WindowOperations, PresentBringsAMinimisedMaximisedWindowBackMaximised) {
  TestWindow t;
  ASSERT_TRUE(t.window);
  ASSERT_TRUE(t.window->show());
  ASSERT_TRUE(t.window->toggle_maximize());
  // The window is minimised directly through Win32, bypassing the window's own API, so present()
  // has to detect the minimised state on its own.
  ShowWindow(t.hwnd(), SW_MINIMIZE);
  ASSERT_TRUE(t.state().minimized);
  ASSERT_TRUE(t.window->present(Activation{}));
  WindowState state = t.state();
  EXPECT_TRUE(state.visible);
  EXPECT_FALSE(state.minimized);
  EXPECT_TRUE(state.maximized);
}

TEST(Webview2WindowOperations, PresentShowsAHiddenWindowInItsStateAndFocusesIt) {
  TestWindow t;
  ASSERT_TRUE(t.window);
  ASSERT_TRUE(t.window->show());
  ASSERT_TRUE(t.window->toggle_maximize());
  t.window->hide_now();
  ASSERT_TRUE(t.window->present(Activation{}));
  WindowState state = t.state();
  EXPECT_TRUE(state.visible);
  EXPECT_TRUE(state.maximized);
  EXPECT_TRUE(state.focused);

  // A normal window stays normal.
  ASSERT_TRUE(t.window->toggle_maximize());
  ASSERT_TRUE(t.window->present(Activation{}));
  EXPECT_FALSE(t.state().maximized);
}

TEST(Webview2WindowOperations, UnminimizeRestoresOnlyAMinimisedWindow) {
  TestWindow t;
  ASSERT_TRUE(t.window);
  ASSERT_TRUE(t.window->show());
  ASSERT_TRUE(t.window->toggle_maximize());
  // Called on a window that is not minimised, unminimize() must leave it maximised rather than
  // restore it.
  ASSERT_TRUE(t.window->unminimize());
  EXPECT_TRUE(t.state().maximized);
  ShowWindow(t.hwnd(), SW_MINIMIZE);
  ASSERT_TRUE(t.window->unminimize());
  EXPECT_FALSE(t.state().minimized);
}

TEST(Webview2WindowOperations, DeveloperToolsNeedTheWebView) {
  TestWindow t;
  ASSERT_TRUE(t.window);
  auto open = t.window->devtools_open();
  ASSERT_TRUE(open.has_value());
  EXPECT_FALSE(*open);
  // No web view is ever created in this window. Opening the developer tools therefore fails with
  // this exact message and the open state stays false.
  auto opened = t.window->set_devtools_open(true);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), "the web view is not ready");
  EXPECT_FALSE(*t.window->devtools_open());
}

TEST(Webview2WindowOperations, BeforeTheWebViewTheUrlIsTheOneWaitingToLoad) {
  TestWindow t;
  ASSERT_TRUE(t.window);
  auto url = t.window->current_url();
  ASSERT_TRUE(url.has_value());
  EXPECT_EQ(*url, "http://wrenfold.invalid/index.html");
  // Before a web view exists, navigate() only replaces the URL waiting to load. current_url() and
  // last_shell_url() both report the new one.
  ASSERT_TRUE(t.window->navigate("http://127.0.0.1:5000/?token=abc"));
  EXPECT_EQ(*t.window->current_url(), "http://127.0.0.1:5000/?token=abc");
  EXPECT_EQ(t.window->last_shell_url(), "http://127.0.0.1:5000/?token=abc");
  // An empty URL is refused.
  EXPECT_FALSE(t.window->navigate("").has_value());
}

TEST(Webview2WindowOperations, AnotherThreadsCallsRunOnTheWindowsThread) {
  TestWindow t;
  ASSERT_TRUE(t.window);
  Webview2Window* window = t.window.get();
  // These calls come from a separate thread. The test waits for them with pump_until instead of
  // answer.get(), so that this thread, the window's thread, keeps dispatching messages while the
  // calls run on it.
  auto answer = std::async(std::launch::async, [window] {
    std::string out;
    // Every step returns an error string that names the failing operation. A mismatch in the final
    // EXPECT_EQ therefore shows which call failed.
    if (auto shown = window->show(); !shown) return "show: " + shown.error();
    if (auto maximised = window->toggle_maximize(); !maximised) return "maximise: " + maximised.error();
    auto state = window->state();
    if (!state) return "state: " + state.error();
    auto title = window->title();
    if (!title) return "title: " + title.error();
    auto monitors = window->monitors();
    if (!monitors || monitors->empty()) return std::string("no monitors");
    out = std::string(state->visible ? "visible" : "hidden") + (state->maximized ? " maximised " : " normal ") + *title;
    return out;
  });
  EXPECT_EQ(pump_until(answer), "visible maximised Wrenfold Reader 窗口");
}

TEST(Webview2WindowOperations, AClosedWindowAnswersThatItIsClosed) {
  TestWindow t;
  ASSERT_TRUE(t.window);
  // After destroy_now(), every query and action fails instead of touching the destroyed window.
  // inner_size fails with this exact message.
  t.window->destroy_now();
  auto size = t.window->inner_size();
  ASSERT_FALSE(size.has_value());
  EXPECT_EQ(size.error(), "the window has been closed");
  EXPECT_FALSE(t.window->present(Activation{}).has_value());
  EXPECT_FALSE(t.window->toggle_maximize().has_value());
}

TEST(Webview2WindowOperations, ClosingAndTheSessionsEndAreExitRequests) {
  TestWindow t;
  ASSERT_TRUE(t.window);
  // SendMessageW delivers WM_CLOSE synchronously. Once it returns, the callback has run exactly
  // once and the window still exists, because closing only asks the shell to exit.
  SendMessageW(t.hwnd(), WM_CLOSE, 0, 0);
  EXPECT_EQ(t.closes, 1);
  EXPECT_TRUE(IsWindow(t.hwnd()));  // the shell destroys it when it is done
  EXPECT_EQ(t.session_ends_seen, 0);
  // WM_ENDSESSION with wParam TRUE, meaning the session really ends, is a second exit request and
  // the first one flagged as a session end.
  SendMessageW(t.hwnd(), WM_ENDSESSION, TRUE, 0);
  EXPECT_EQ(t.closes, 2);
  EXPECT_EQ(t.session_ends_seen, 1);
  // The end of the session was called off: nothing happens.
  SendMessageW(t.hwnd(), WM_ENDSESSION, FALSE, 0);
  EXPECT_EQ(t.closes, 2);
}

}  // namespace
}  // namespace wrenfold::webview::webview2
