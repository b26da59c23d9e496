/*
 * Every public window operation goes through on_window, which moves to the UI thread and fails
 * with kClosedText once the engine reports the window closed. Otherwise it runs the engine's
 * matching *_impl and returns that Result to the caller. Only navigate checks its argument first,
 * on the calling thread, so a bad URL fails before any hop, whether or not the window is open.
 * set_title_bar_colors is the one operation whose outcome is thrown away.
 */
#include "webview/window.h"

#include "lib/url/url.h"

namespace wrenfold::webview {
namespace {

// One check for every engine, by the same URL rules as the navigation
// policy's.
Status check_navigation_url(const std::string& url) {
  // An empty string is refused before parsing, so the caller gets this text rather than the
  // parser's.
  if (url.empty()) return fail("cannot navigate to an empty URL");
  // The parser's own error text follows the prefix. A URL that parses goes on to the engine
  // exactly as the caller gave it; the parsed form is only used for the check.
  if (auto parsed = url::parse(url); !parsed) return fail("cannot navigate to an invalid URL: " + parsed.error());
  return {};
}

}  // namespace

Window::Window(std::shared_ptr<UiThread> ui, std::string label) : ui_(std::move(ui)), label_(std::move(label)) {}

template <class T>
Result<T> Window::on_window(std::function<Result<T>()> work) {
  // ui_->call<T> runs the lambda on the UI thread and returns its Result. The open check sits
  // inside the lambda, so it is made on the UI thread just before the work, not on the calling
  // thread.
  return ui_->call<T>([this, &work]() -> Result<T> {
    // A closed window fails every operation with this same text, and the engine's *_impl is not
    // called.
    if (!is_open_impl()) return fail(kClosedText);
    return work();
  });
}

Status Window::navigate(const std::string& url) {
  if (auto valid = check_navigation_url(url); !valid) return valid;
  return on_window<void>([&] { return navigate_impl(url); });
}

Status Window::show() { return on_window<void>([&] { return show_impl(); }); }
Status Window::unminimize() { return on_window<void>([&] { return unminimize_impl(); }); }
Status Window::set_focus() { return on_window<void>([&] { return set_focus_impl(); }); }
Status Window::set_icon(const IconImage& icon) { return on_window<void>([&] { return set_icon_impl(icon); }); }
Result<std::string> Window::current_url() { return on_window<std::string>([&] { return current_url_impl(); }); }

void Window::set_title_bar_colors(std::uint32_t caption, std::uint32_t text) {
  (void)on_window<void>([&]() -> Status {
    set_title_bar_colors_impl(caption, text);
    return {};
  });
}

Status Window::present(const Activation& activation) {
  return on_window<void>([&] { return present_impl(activation); });
}

Result<PixelSize> Window::inner_size() { return on_window<PixelSize>([&] { return inner_size_impl(); }); }
Result<PixelSize> Window::outer_size() { return on_window<PixelSize>([&] { return outer_size_impl(); }); }
Result<PixelPosition> Window::inner_position() {
  return on_window<PixelPosition>([&] { return inner_position_impl(); });
}
Result<PixelPosition> Window::outer_position() {
  return on_window<PixelPosition>([&] { return outer_position_impl(); });
}
Result<WindowState> Window::state() { return on_window<WindowState>([&] { return state_impl(); }); }
Result<std::string> Window::title() { return on_window<std::string>([&] { return title_impl(); }); }
Result<double> Window::scale_factor() { return on_window<double>([&] { return scale_factor_impl(); }); }
Result<std::vector<MonitorInfo>> Window::monitors() {
  return on_window<std::vector<MonitorInfo>>([&] { return monitors_impl(); });
}
Result<std::optional<MonitorInfo>> Window::current_monitor() {
  return on_window<std::optional<MonitorInfo>>([&] { return current_monitor_impl(); });
}
Status Window::toggle_maximize() { return on_window<void>([&] { return toggle_maximize_impl(); }); }
Status Window::set_devtools_open(bool open) { return on_window<void>([&] { return set_devtools_open_impl(open); }); }
Result<bool> Window::devtools_open() { return on_window<bool>([&] { return devtools_open_impl(); }); }

}  // namespace wrenfold::webview
