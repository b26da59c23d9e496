/*
 * Converts a wide string WebView2 allocated to UTF-8, then frees it with CoTaskMemFree. Null
 * yields empty text without freeing.
 */
#include "webview/webview2/co_string.h"

#include <objbase.h>

#include "platform/windows/wide_text.h"

namespace wrenfold::webview::webview2 {

using platform::windows::to_utf8;

std::string take_co_string(LPWSTR text) {
  if (!text) return {};
  std::string out = to_utf8(text);
  CoTaskMemFree(text);
  return out;
}

}  // namespace wrenfold::webview::webview2
