// A native window that hosts a web view. Every operation may be called from
// any thread; the backend carries it out on its UI thread and reports a
// failure as a text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/result.h"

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

class Window {
 public:
  static constexpr const char* kNotInThisBackend = "not available in this window backend";

  virtual ~Window() = default;

  virtual const std::string& label() const = 0;
  virtual Status navigate(const std::string& url) = 0;
  virtual Status show() = 0;
  virtual Status unminimize() = 0;
  virtual Status set_focus() = 0;
  virtual Status set_icon(const IconImage& icon) = 0;
  // The web view's current URL.
  virtual Result<std::string> current_url() = 0;
  // Title-bar colours as 0x00BBGGRR values where the platform draws them
  // itself; elsewhere nothing happens. Failures are ignored.
  virtual void set_title_bar_colors(std::uint32_t /*caption*/, std::uint32_t /*text*/) {}

  // The operations below have a default that fails with kNotInThisBackend,
  // so that a backend can be brought up one operation at a time; every
  // shipped backend overrides all of them.

  // Brings the window to the front for a later start of the program: shows
  // it, restores it when minimised and gives it the focus, presenting it
  // with `activation` so that desktops that prevent focus stealing let it
  // come forward. Without an activation the backend uses the current time
  // of the display server as the interaction time.
  virtual Status present(const Activation& /*activation*/) { return fail(kNotInThisBackend); }

  // Read-only queries for the page's default command set.
  // The size of the web view area, without the frame.
  virtual Result<PixelSize> inner_size() { return fail(kNotInThisBackend); }
  // The size of the window with its frame and title bar.
  virtual Result<PixelSize> outer_size() { return fail(kNotInThisBackend); }
  // The top-left corner of the web view area on the virtual screen.
  virtual Result<PixelPosition> inner_position() { return fail(kNotInThisBackend); }
  // The top-left corner of the frame on the virtual screen.
  virtual Result<PixelPosition> outer_position() { return fail(kNotInThisBackend); }
  virtual Result<WindowState> state() { return fail(kNotInThisBackend); }
  virtual Result<std::string> title() { return fail(kNotInThisBackend); }
  // The window's scale factor (physical pixels per logical pixel).
  virtual Result<double> scale_factor() { return fail(kNotInThisBackend); }
  // Every monitor of the display, the primary one first.
  virtual Result<std::vector<MonitorInfo>> monitors() { return fail(kNotInThisBackend); }
  // The monitor that holds the largest part of the window; nothing when
  // the display has no monitor.
  virtual Result<std::optional<MonitorInfo>> current_monitor() { return fail(kNotInThisBackend); }

  // Maximises the window, or restores it when it is maximised.
  virtual Status toggle_maximize() { return fail(kNotInThisBackend); }
  // Opens or closes the web view's developer tools.
  virtual Status set_devtools_open(bool /*open*/) { return fail(kNotInThisBackend); }
  virtual Result<bool> devtools_open() { return fail(kNotInThisBackend); }
};

}  // namespace wrenfold::webview
