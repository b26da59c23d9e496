// Window icons: an RGBA IconImage as a GdkPixbuf.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "webview/gtk/gobject_ref.h"
#include "lib/result.h"
#include "webview/window.h"

namespace wrenfold::webview::gtk {

// Fails unless the image has a size and exactly width * height * 4 bytes.
Result<GObjectRef<GdkPixbuf>> icon_pixbuf(const IconImage& icon);

}  // namespace wrenfold::webview::gtk
