#include "webview/gtk/window_activation.h"

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cstdlib>

namespace wrenfold::webview::gtk {

guint32 time_in_startup_id(const std::string& startup_id) {
  auto at = startup_id.rfind("_TIME");
  if (at == std::string::npos || at + 5 >= startup_id.size()) return GDK_CURRENT_TIME;
  const char* digits = startup_id.c_str() + at + 5;
  if (*digits < '0' || *digits > '9') return GDK_CURRENT_TIME;
  char* end = nullptr;
  unsigned long long value = std::strtoull(digits, &end, 10);
  if (*end != '\0' || value > 0xffffffffULL) return GDK_CURRENT_TIME;
  return static_cast<guint32>(value);
}

void present_with_activation(GtkWindow* window, const std::string& activation_token, const std::string& startup_id) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display)) {
    // The compositor lets the window take the focus for the later start's
    // token; without one it decides by itself.
    const std::string& token = activation_token.empty() ? startup_id : activation_token;
    if (!token.empty()) gtk_window_set_startup_id(window, token.c_str());
  }
#endif
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display)) {
    if (!startup_id.empty()) {
      gtk_window_set_startup_id(window, startup_id.c_str());
      time = time_in_startup_id(startup_id);
    }
    // A later start is the user asking for the window now. Without a time
    // of its own, the display server's current time stands for it: GTK
    // would otherwise send the window's own last interaction time, which
    // window managers take for a focus steal and refuse.
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    if (time == GDK_CURRENT_TIME && surface && GDK_IS_X11_WINDOW(surface)) time = gdk_x11_get_server_time(surface);
  }
#endif
  (void)display;
  (void)activation_token;
  gtk_window_present_with_time(window, time);
}

}  // namespace wrenfold::webview::gtk
