// The read-only window queries of the web view window: geometry, state,
// title and monitors, in physical pixels.
#include <gtk/gtk.h>

#include "webview/gtk/gtk_window.h"

namespace wrenfold::webview::gtk {
namespace {

// GDK reports sizes and positions in logical pixels; multiplying by the integer scale factor gives
// physical pixels, so 800x600 at scale 2 becomes 1600x1200.
PixelSize scaled(int width, int height, int scale) { return PixelSize{width * scale, height * scale}; }
PixelPosition scaled_at(int x, int y, int scale) { return PixelPosition{x * scale, y * scale}; }

// Each monitor is scaled by its own factor, not the window's, so a scale-1 and a scale-2 monitor
// are each reported in their own physical pixels; a null model gives an empty name.
MonitorInfo describe(GdkMonitor* monitor) {
  GdkRectangle area{};
  GdkRectangle work{};
  gdk_monitor_get_geometry(monitor, &area);
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  const char* model = gdk_monitor_get_model(monitor);
  return MonitorInfo{
      .name = model ? model : "",
      .position = scaled_at(area.x, area.y, scale),
      .size = scaled(area.width, area.height, scale),
      .scale_factor = static_cast<double>(scale),
      .work_position = scaled_at(work.x, work.y, scale),
      .work_size = scaled(work.width, work.height, scale),
  };
}

}  // namespace

// The client area only, without the window manager's decorations.
Result<PixelSize> GtkWebviewWindow::inner_size_impl() {
  int width = 0;
  int height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  return scaled(width, height, gtk_widget_get_scale_factor(window_));
}

Result<PixelSize> GtkWebviewWindow::outer_size_impl() {
  const int scale = gtk_widget_get_scale_factor(window_);
  GdkWindow* surface = gtk_widget_get_window(window_);
  // Before the window is realized there is no surface to read frame extents from, so the outer
  // size falls back to the client size and equals inner_size_impl's answer.
  if (!surface || !gtk_widget_get_realized(window_)) {
    int width = 0;
    int height = 0;
    gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
    return scaled(width, height, scale);
  }
  GdkRectangle frame{};
  // The frame extents include the decorations drawn around the surface.
  gdk_window_get_frame_extents(surface, &frame);
  return scaled(frame.width, frame.height, scale);
}

Result<PixelPosition> GtkWebviewWindow::inner_position_impl() {
  const int scale = gtk_widget_get_scale_factor(window_);
  GdkWindow* surface = gtk_widget_get_window(window_);
  int x = 0;
  int y = 0;
  // A realized window's origin is its client area's position on the screen; otherwise GTK's stored
  // window position is the only one available.
  if (surface && gtk_widget_get_realized(window_)) {
    gdk_window_get_origin(surface, &x, &y);
  } else {
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
  }
  return scaled_at(x, y, scale);
}

Result<PixelPosition> GtkWebviewWindow::outer_position_impl() {
  const int scale = gtk_widget_get_scale_factor(window_);
  GdkWindow* surface = gtk_widget_get_window(window_);
  // Same fallback as outer_size_impl: unrealized, the outer position is GTK's stored position
  // rather than the frame's corner.
  if (!surface || !gtk_widget_get_realized(window_)) {
    int x = 0;
    int y = 0;
    gtk_window_get_position(GTK_WINDOW(window_), &x, &y);
    return scaled_at(x, y, scale);
  }
  GdkRectangle frame{};
  gdk_window_get_frame_extents(surface, &frame);
  return scaled_at(frame.x, frame.y, scale);
}

Result<WindowState> GtkWebviewWindow::state_impl() {
  GdkWindow* surface = gtk_widget_get_window(window_);
  // Without a surface there are no state flags, so maximized, minimized and fullscreen all read
  // false, while visible and focused still come from the widget.
  const GdkWindowState flags = surface ? gdk_window_get_state(surface) : GdkWindowState(0);
  return WindowState{
      .visible = gtk_widget_get_visible(window_) != FALSE,
      .focused = gtk_window_is_active(GTK_WINDOW(window_)) != FALSE,
      .maximized = (flags & GDK_WINDOW_STATE_MAXIMIZED) != 0,
      .minimized = (flags & GDK_WINDOW_STATE_ICONIFIED) != 0,
      .fullscreen = (flags & GDK_WINDOW_STATE_FULLSCREEN) != 0,
  };
}

Result<std::string> GtkWebviewWindow::title_impl() {
  const char* title = gtk_window_get_title(GTK_WINDOW(window_));
  return std::string(title ? title : "");
}

Result<double> GtkWebviewWindow::scale_factor_impl() {
  return static_cast<double>(gtk_widget_get_scale_factor(window_));
}

Result<std::vector<MonitorInfo>> GtkWebviewWindow::monitors_impl() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  // The primary monitor, when there is one, is listed first.
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  std::vector<MonitorInfo> all;
  if (primary) all.push_back(describe(primary));
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    // The primary is skipped here so it is not listed twice; with no primary, the list keeps the
    // display's own order.
    if (monitor && monitor != primary) all.push_back(describe(monitor));
  }
  return all;
}

Result<std::optional<MonitorInfo>> GtkWebviewWindow::current_monitor_impl() {
  GdkDisplay* display = gtk_widget_get_display(window_);
  GdkWindow* surface = gtk_widget_get_window(window_);
  GdkMonitor* monitor = nullptr;
  // The chain is: the monitor holding the realized surface, then the primary, then the display's
  // first monitor; an empty optional comes back only when the display has no monitors at all.
  if (surface && gtk_widget_get_realized(window_)) monitor = gdk_display_get_monitor_at_window(display, surface);
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::optional<MonitorInfo>();
  return std::optional<MonitorInfo>(describe(monitor));
}

}  // namespace wrenfold::webview::gtk
