// A native window that hosts a web view, as the program sees it, and the
// seam each web engine fills in.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"
#include "webview/ui_thread.h"

namespace wrenfold::webview {

// An RGBA image, 8 bits per channel, rows top to bottom.
struct IconImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
};

// Sizes and positions are in physical pixels of the screen; divide by the
// scale factor for logical pixels.
struct PixelSize {
  int width = 0;
  int height = 0;
  bool operator==(const PixelSize&) const = default;
};
struct PixelPosition {
  int x = 0;
  int y = 0;
  bool operator==(const PixelPosition&) const = default;
};

struct WindowState {
  bool visible = false;     // shown on screen (may still be minimised)
  bool focused = false;     // has the keyboard focus
  bool maximized = false;
  bool minimized = false;
  bool fullscreen = false;
};

struct MonitorInfo {
  std::string name;             // the output's name, e.g. "HDMI-1"; may be empty
  PixelPosition position;       // top-left corner on the virtual screen
  PixelSize size;
  double scale_factor = 1.0;
  PixelPosition work_position;  // the work area: the monitor less panels and docks
  PixelSize work_size;
};

// What a later start of the program hands on so that the desktop lets the
// running instance take the focus: the activation token or startup
// notification id the desktop gave that start (Wayland: XDG_ACTIVATION_TOKEN;
// X11: DESKTOP_STARTUP_ID, which carries the user's interaction time after
// "_TIME"). Both empty when the later start had none.
struct Activation {
  std::string activation_token;
  std::string startup_id;
};

// The window seam. Every public operation may be called from any thread:
// it checks its arguments, moves to the UI thread, fails with "the window
// has been closed" once the window is gone, and only then hands the work
// to the engine's `*_impl`, which runs on the UI thread while the window is
// open. A failure comes back as a text.
class Window {
 public:
  static constexpr const char* kClosedText = "the window has been closed";

  virtual ~Window() = default;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  // Loads `url` (an absolute URL by the WHATWG rules) as the shell's own load.
  Status navigate(const std::string& url);
  Status show();
  Status unminimize();
  Status set_focus();
  Status set_icon(const IconImage& icon);
  // The web view's current URL.
  Result<std::string> current_url();
  // Title-bar colours as 0x00BBGGRR values where the platform draws them
  // itself; elsewhere nothing happens. Failures are ignored.
  void set_title_bar_colors(std::uint32_t caption, std::uint32_t text);

  // Brings the window to the front for a later start of the program: shows
  // it, restores it when minimised and gives it the focus, presenting it
  // with `activation` so that desktops that prevent focus stealing let it
  // come forward. Without an activation the backend uses the current time
  // of the display server as the interaction time.
  Status present(const Activation& activation);

  // Read-only queries for the page's default command set.
  // The size of the web view area, without the frame.
  Result<PixelSize> inner_size();
  // The size of the window with its frame and title bar.
  Result<PixelSize> outer_size();
  // The top-left corner of the web view area on the virtual screen.
  Result<PixelPosition> inner_position();
  // The top-left corner of the frame on the virtual screen.
  Result<PixelPosition> outer_position();
  Result<WindowState> state();
  Result<std::string> title();
  // The window's scale factor (physical pixels per logical pixel).
  Result<double> scale_factor();
  // Every monitor of the display, the primary one first.
  Result<std::vector<MonitorInfo>> monitors();
  // The monitor that holds the largest part of the window; nothing when
  // the display has no monitor.
  Result<std::optional<MonitorInfo>> current_monitor();

  // Maximises the window, or restores it when it is maximised.
  Status toggle_maximize();
  // Opens or closes the web view's developer tools.
  Status set_devtools_open(bool open);
  Result<bool> devtools_open();

 protected:
  // `ui`: the thread the engine's objects live on.
  Window(std::shared_ptr<UiThread> ui, std::string label);
  const std::shared_ptr<UiThread>& ui() const { return ui_; }

  // The engine's side, UI thread only. Every operation below is called
  // only while is_open_impl() holds, with arguments already checked.
  virtual bool is_open_impl() const = 0;
  virtual Status navigate_impl(const std::string& url) = 0;
  virtual Status show_impl() = 0;
  virtual Status unminimize_impl() = 0;
  virtual Status set_focus_impl() = 0;
  virtual Status set_icon_impl(const IconImage& icon) = 0;
  virtual Result<std::string> current_url_impl() = 0;
  virtual void set_title_bar_colors_impl(std::uint32_t caption, std::uint32_t text) = 0;
  virtual Status present_impl(const Activation& activation) = 0;
  virtual Result<PixelSize> inner_size_impl() = 0;
  virtual Result<PixelSize> outer_size_impl() = 0;
  virtual Result<PixelPosition> inner_position_impl() = 0;
  virtual Result<PixelPosition> outer_position_impl() = 0;
  virtual Result<WindowState> state_impl() = 0;
  virtual Result<std::string> title_impl() = 0;
  virtual Result<double> scale_factor_impl() = 0;
  virtual Result<std::vector<MonitorInfo>> monitors_impl() = 0;
  virtual Result<std::optional<MonitorInfo>> current_monitor_impl() = 0;
  virtual Status toggle_maximize_impl() = 0;
  virtual Status set_devtools_open_impl(bool open) = 0;
  virtual Result<bool> devtools_open_impl() = 0;

 private:
  // Runs `work` on the UI thread while the window is open.
  template <class T>
  Result<T> on_window(std::function<Result<T>()> work);

  const std::shared_ptr<UiThread> ui_;
  const std::string label_;
};

}  // namespace wrenfold::webview
