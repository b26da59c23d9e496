// Presenting a window with the activation a later start of the program
// handed on, so that desktops that prevent focus stealing let it come
// forward. Kept apart from the rest: the X11 headers it needs define names
// (Status, None) that clash with the program's own.
#pragma once

#include <gtk/gtk.h>

#include <string>

namespace wrenfold::webview::gtk {

// The interaction time a startup notification id carries after "_TIME", or
// 0 when it has none.
guint32 time_in_startup_id(const std::string& startup_id);

// Presents `window` (shown already): on Wayland with the activation token
// (or else the startup id) as its startup id; on X11 with the startup id and
// the interaction time it carries, or else the display server's current
// time. UI thread.
void present_with_activation(GtkWindow* window, const std::string& activation_token, const std::string& startup_id);

}  // namespace wrenfold::webview::gtk
