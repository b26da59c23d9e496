/*
 * Formats an HRESULT as eight-digit hexadecimal and pairs it with the system's message text for
 * that code when there is one.
 */
#include "webview/webview2/hresult_text.h"

#include <cstdio>

#include "platform/windows/system_message.h"

namespace wrenfold::webview::webview2 {

std::string hresult_code(HRESULT result) {
  char text[16];
  // Casting to ULONG keeps the bits, so E_FAIL prints as 0x80004005 rather than as a negative
  // number.
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(static_cast<ULONG>(result)));
  return text;
}

std::string hresult_text(HRESULT result) {
  const std::string message = platform::windows::system_message(static_cast<DWORD>(result));
  if (message.empty()) return "HRESULT " + hresult_code(result);
  return message + " (HRESULT " + hresult_code(result) + ")";
}

}  // namespace wrenfold::webview::webview2
