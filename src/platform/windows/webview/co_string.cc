/*
 * Converts a COM-allocated UTF-16 string to UTF-8 and then frees it with CoTaskMemFree; null gives
 * the empty string.
 */
#include "platform/windows/webview/co_string.h"

#include <objbase.h>

#include "platform/windows/wide_text.h"

namespace wrenfold::platform::win {

std::string take_co_string(LPWSTR text) {
  if (!text) return {};
  std::string out = to_utf8(text);
  CoTaskMemFree(text);
  return out;
}

}  // namespace wrenfold::platform::win
