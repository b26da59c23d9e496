// Window icons: an RGBA IconImage as a GdkPixbuf.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "platform/linux/webview/gobject_ref.h"
#include "lib/result.h"
#include "platform/window.h"

namespace wrenfold::platform::gtk {

// Fails unless the image has a size and exactly width * height * 4 bytes.
Result<GObjectRef<GdkPixbuf>> icon_pixbuf(const IconImage& icon);

}  // namespace wrenfold::platform::gtk
