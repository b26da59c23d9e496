// A window shell stand-in for tests of the program's logic: records what is
// asked of the main window and of event emission, thread-safely.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "webview/webview_shell.h"

namespace wrenfold::testing {

// Hooks that stand for requests go through note(), which appends a text to requests_ and supplies
// the returned Status. Hooks that stand for queries return fixed values, so the code under test
// always sees the same window.
class FakeWindow : public webview::Window {
 public:
  FakeWindow();

  // This one monitor is what both monitors_impl and current_monitor_impl return, so the list of
  // monitors and the current monitor always agree.
  static webview::MonitorInfo monitor() { return {"TEST-1", {0, 0}, {2880, 1800}, 2.0, {0, 64}, {2880, 1736}}; }

  // Every request in order: "navigate <url>", "show", "focus", ...
  std::vector<std::string> requests();
  std::vector<std::string> navigations();
  // Waits until `pred(requests)` holds; false after `limit`.
  bool wait_for(const std::function<bool(const std::vector<std::string>&)>& pred,
                std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Waits until at least `count` navigations have been asked for.
  bool wait_for_navigations(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(20));
  bool wait_for_navigation_containing(const std::string& text,
                                      std::chrono::milliseconds limit = std::chrono::seconds(20));

  void set_current_url(std::string url);
  void fail_navigation(std::string text);
  // Makes every later show() fail with `text`.
  void fail_show(std::string text);

 private:
  // The window never reads as closed, so code that checks is_open before acting always goes on to
  // act.
  bool is_open_impl() const override { return true; }
  Status navigate_impl(const std::string& url) override;
  Status show_impl() override;
  // These two requests have no failure switch: they succeed unless note() itself reports an error.
  Status unminimize_impl() override { return note("unminimize"); }
  Status set_focus_impl() override { return note("focus"); }
  Status set_icon_impl(const webview::IconImage& icon) override;
  Result<std::string> current_url_impl() override;
  // Title bar colours are dropped without a trace, so they never appear in requests().
  void set_title_bar_colors_impl(std::uint32_t, std::uint32_t) override {}
  // "present <activation token>|<startup id>"
  Status present_impl(const webview::Activation& activation) override;
  // The four size and position answers fit together. The outer size is 2 pixels wider and 30
  // pixels taller than the inner size, and the inner position is 1 pixel right and 28 pixels down
  // from the outer one.
  Result<webview::PixelSize> inner_size_impl() override { return webview::PixelSize{1440, 1000}; }
  Result<webview::PixelSize> outer_size_impl() override { return webview::PixelSize{1442, 1030}; }
  Result<webview::PixelPosition> inner_position_impl() override { return webview::PixelPosition{11, 38}; }
  Result<webview::PixelPosition> outer_position_impl() override { return webview::PixelPosition{10, 10}; }
  Result<webview::WindowState> state_impl() override { return webview::WindowState{true, true, false, false, false}; }
  Result<std::string> title_impl() override { return std::string("Wrenfold Reader"); }
  Result<double> scale_factor_impl() override { return 2.0; }
  Result<std::vector<webview::MonitorInfo>> monitors_impl() override { return std::vector{monitor()}; }
  Result<std::optional<webview::MonitorInfo>> current_monitor_impl() override {
    return std::optional<webview::MonitorInfo>(monitor());
  }
  Status toggle_maximize_impl() override { return note("toggle-maximize"); }
  // Opening or closing devtools is only recorded: devtools_open_impl below still answers false
  // afterwards.
  Status set_devtools_open_impl(bool open) override { return note(open ? "devtools-open" : "devtools-close"); }
  Result<bool> devtools_open_impl() override { return false; }

  Status note(std::string request);
  std::mutex lock_;  // guards everything below
  std::condition_variable changed_;
  std::vector<std::string> requests_;
  // Starts at asset_root_url() of FakeShell followed by "index.html".
  std::string current_url_ = "wrenfold://localhost/index.html";
  std::string navigation_failure_;
  std::string show_failure_;
};

// Hands out its single window only for the label "main", and only while has_window is true. run()
// returns 0 at once, so nothing blocks in an event loop.
class FakeShell : public webview::WebviewShell {
 public:
  std::string asset_host() const override { return "localhost"; }
  std::string asset_root_url() const override { return "wrenfold://localhost/"; }
  webview::Window* get_window(const std::string& label) override {
    // For example, get_window("main") gives &window, while get_window("settings"), or "main" after
    // has_window = false, gives nullptr.
    return label == "main" && has_window ? &window : nullptr;
  }
  // Events and cleanups are recorded under lock_ so that a test thread can read them back through
  // emitted() and cleanups() while the code under test runs elsewhere.
  void emit(const std::string& event, const nlohmann::json& payload) override;
  int run() override { return 0; }
  void cleanup_before_exit() override;

  std::vector<std::pair<std::string, nlohmann::json>> emitted();
  int cleanups();

  FakeWindow window;
  // Not under lock_, unlike the recorded events, so a test changes it while no other thread calls
  // get_window.
  bool has_window = true;

 private:
  std::mutex lock_;  // guards emitted_ and cleanups_
  std::vector<std::pair<std::string, nlohmann::json>> emitted_;
  int cleanups_ = 0;
};

}  // namespace wrenfold::testing
