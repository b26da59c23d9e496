#include "webview/webview2/hresult_text.h"

#include <cstdio>

#include "platform/windows/wide_text.h"

namespace wrenfold::webview::webview2 {

std::string hresult_code(HRESULT result) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(static_cast<ULONG>(result)));
  return text;
}

std::string hresult_text(HRESULT result) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(result), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message;
  if (length > 0 && buffer != nullptr) message.assign(buffer, length);
  if (buffer != nullptr) LocalFree(buffer);
  // The system's texts end in a line break (and some in blanks).
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
    message.pop_back();
  }
  if (message.empty()) return "HRESULT " + hresult_code(result);
  return platform::win::to_utf8(message) + " (HRESULT " + hresult_code(result) + ")";
}

}  // namespace wrenfold::webview::webview2
