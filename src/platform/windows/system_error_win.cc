/*
 * Turns a Windows error code into text: system_message asks FormatMessageW for the system's own
 * message and trims the line breaks and blanks at its end, and system_error_text adds the number
 * as "(os error N)", or gives "Unknown error N (os error N)" when the system has no text.
 */
#include <windows.h>

#include <string>

#include "platform/system_error.h"
#include "platform/windows/system_message.h"
#include "platform/windows/wide_text.h"

namespace wrenfold::platform {

namespace windows {

std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message;
  if (length > 0 && buffer != nullptr) message.assign(buffer, length);
  // The system allocated the buffer itself, so it is freed with LocalFree whether or not it held
  // any text.
  if (buffer != nullptr) LocalFree(buffer);
  // The system's texts end in a line break (and some in blanks).
  while (!message.empty() && (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' '))
    message.pop_back();
  return to_utf8(message);
}

}  // namespace windows

std::string system_error_text(int code) {
  const std::string number = std::to_string(code);
  // A negative code keeps its bits through the DWORD cast, so an HRESULT passed as an int still
  // finds its message.
  const std::string message = windows::system_message(static_cast<DWORD>(code));
  if (message.empty()) return "Unknown error " + number + " (os error " + number + ")";
  return message + " (os error " + number + ")";
}

int last_error_code() { return static_cast<int>(GetLastError()); }

}  // namespace wrenfold::platform
