// The read-only window queries of the web view window: geometry, state,
// title and monitors, in physical pixels (the program is per-monitor DPI
// aware through its manifest, so Win32 reports physical pixels).
#include <windows.h>
#include <shellscalingapi.h>

#include "platform/windows/wide_text.h"
#include "webview/webview2/webview2_window.h"

namespace wrenfold::webview::webview2 {
namespace {

// Reads the window's geometry, state, title, scale and the monitors straight from Win32 on each
// call and keeps nothing between calls. Two helpers turn rectangles into sizes and corners.
// describe builds each monitor's entry and can also report whether it is the primary monitor,
// which lets monitors_impl put that monitor first. Scale factors are a DPI divided by 96, with the
// system DPI used whenever a monitor or window query gives none.
constexpr double kBaseDpi = 96.0;

PixelSize size_of(const RECT& rect) { return PixelSize{rect.right - rect.left, rect.bottom - rect.top}; }
PixelPosition corner_of(const RECT& rect) { return PixelPosition{rect.left, rect.top}; }

// Effective DPI over 96, so 144 DPI gives 1.5; a failed call or a zero DPI falls back to the
// system DPI.
double monitor_scale(HMONITOR monitor) {
  UINT x = 0;
  UINT y = 0;
  if (SUCCEEDED(GetDpiForMonitor(monitor, MDT_EFFECTIVE_DPI, &x, &y)) && x > 0) return x / kBaseDpi;
  return GetDpiForSystem() / kBaseDpi;
}

// Empty when the monitor's information cannot be read; `primary` is written only when a pointer is
// given.
std::optional<MonitorInfo> describe(HMONITOR monitor, bool* primary = nullptr) {
  MONITORINFOEXW info{};
  info.cbSize = sizeof info;
  if (!GetMonitorInfoW(monitor, &info)) return std::nullopt;
  if (primary) *primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
  return MonitorInfo{
      .name = platform::windows::to_utf8(info.szDevice),
      .position = corner_of(info.rcMonitor),
      .size = size_of(info.rcMonitor),
      .scale_factor = monitor_scale(monitor),
      .work_position = corner_of(info.rcWork),
      .work_size = size_of(info.rcWork),
  };
}

// `list` is the handle vector monitors_impl passes as the LPARAM; returning TRUE keeps the
// enumeration going over every monitor.
BOOL CALLBACK collect_monitor(HMONITOR monitor, HDC, LPRECT, LPARAM list) {
  reinterpret_cast<std::vector<HMONITOR>*>(list)->push_back(monitor);
  return TRUE;
}

}  // namespace

Result<PixelSize> Webview2Window::inner_size_impl() {
  RECT client{};
  if (!GetClientRect(window_, &client)) return fail("cannot read the window's size");
  return size_of(client);
}

Result<PixelSize> Webview2Window::outer_size_impl() {
  RECT frame{};
  if (!GetWindowRect(window_, &frame)) return fail("cannot read the window's size");
  return size_of(frame);
}

Result<PixelPosition> Webview2Window::inner_position_impl() {
  POINT origin{0, 0};
  // The client area's origin (0, 0) converted to screen coordinates is the inner top-left corner.
  if (!ClientToScreen(window_, &origin)) return fail("cannot read the window's position");
  return PixelPosition{origin.x, origin.y};
}

Result<PixelPosition> Webview2Window::outer_position_impl() {
  RECT frame{};
  if (!GetWindowRect(window_, &frame)) return fail("cannot read the window's position");
  return corner_of(frame);
}

Result<WindowState> Webview2Window::state_impl() {
  return WindowState{
      .visible = IsWindowVisible(window_) != FALSE,
      .focused = GetForegroundWindow() == window_,
      .maximized = IsZoomed(window_) != FALSE,
      .minimized = IsIconic(window_) != FALSE,
      // The window has no full-screen mode.
      .fullscreen = false,
  };
}

Result<std::string> Webview2Window::title_impl() {
  int length = GetWindowTextLengthW(window_);
  // Room for the text plus its terminator; the copied count then trims the buffer, and a zero or
  // failed copy leaves an empty title.
  std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
  int copied = GetWindowTextW(window_, text.data(), length + 1);
  text.resize(copied > 0 ? static_cast<std::size_t>(copied) : 0);
  return platform::windows::to_utf8(text);
}

Result<double> Webview2Window::scale_factor_impl() {
  UINT dpi = GetDpiForWindow(window_);
  // A zero DPI for the window falls back to the system DPI.
  return (dpi > 0 ? dpi : GetDpiForSystem()) / kBaseDpi;
}

Result<std::vector<MonitorInfo>> Webview2Window::monitors_impl() {
  std::vector<HMONITOR> handles;
  if (!EnumDisplayMonitors(nullptr, nullptr, &collect_monitor, reinterpret_cast<LPARAM>(&handles))) {
    return fail("cannot list the monitors");
  }
  std::vector<MonitorInfo> all;
  for (HMONITOR monitor : handles) {
    bool primary = false;
    auto info = describe(monitor, &primary);
    // Monitors whose information cannot be read are left out; the primary one goes to the front
    // and the rest keep their enumeration order.
    if (!info) continue;
    if (primary) {
      all.insert(all.begin(), std::move(*info));
    } else {
      all.push_back(std::move(*info));
    }
  }
  return all;
}

Result<std::optional<MonitorInfo>> Webview2Window::current_monitor_impl() {
  // The monitor with the largest part of the window; the nearest one
  // when the window is on none.
  HMONITOR monitor = MonitorFromWindow(window_, MONITOR_DEFAULTTONEAREST);
  // No monitor at all is a success with an empty value; a describe failure below gives the same.
  if (!monitor) return std::optional<MonitorInfo>();
  return describe(monitor);
}

}  // namespace wrenfold::webview::webview2
