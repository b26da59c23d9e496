/*
 * Turns an IconImage of tightly packed 8-bit RGBA pixels into a GdkPixbuf, checking sizes first so
 * the int dimensions and stride GDK takes cannot overflow.
 */
#include "webview/gtk/icon_pixbuf.h"

#include <climits>
#include <cstdint>

namespace wrenfold::webview::gtk {

Result<GObjectRef<GdkPixbuf>> icon_pixbuf(const IconImage& icon) {
  if (icon.width == 0 || icon.height == 0) return fail("the icon image is empty");
  // Keeps width * 4, the row stride passed as an int below, within int range.
  if (icon.width > INT_MAX / 4 || icon.height > INT_MAX / 4) return fail("the icon image is too large");
  // Computed in 64 bits so the product cannot wrap; e.g. 16 x 16 pixels need 1024 bytes.
  std::uint64_t expected = std::uint64_t{icon.width} * icon.height * 4;
  if (icon.rgba.size() != expected) {
    return fail("the icon image has " + std::to_string(icon.rgba.size()) + " bytes, expected " +
                std::to_string(expected) + " for " + std::to_string(icon.width) + " x " +
                std::to_string(icon.height) + " RGBA pixels");
  }
  // g_bytes_new copies the pixels; the pixbuf keeps its own reference, so dropping ours below is
  // fine.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                                static_cast<int>(icon.height), static_cast<int>(icon.width) * 4);
  g_bytes_unref(bytes);
  if (!pixbuf) return fail("cannot make a window icon from the image");
  return GObjectRef<GdkPixbuf>::adopt(pixbuf);
}

}  // namespace wrenfold::webview::gtk
