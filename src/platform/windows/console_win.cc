#include <windows.h>

#include <string>

#include "platform/console.h"
#include "platform/system_error.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_text.h"

namespace wrenfold::platform {
namespace {

// Writes all of `bytes` to a file or a pipe (WriteFile keeps nothing back).
Status write_bytes(HANDLE out, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD chunk = bytes.size() > 65536 ? 65536 : static_cast<DWORD>(bytes.size());
    if (!WriteFile(out, bytes.data(), chunk, &written, nullptr) || written == 0) {
      return fail("cannot write to standard output: " + last_system_error_text());
    }
    bytes.remove_prefix(written);
  }
  return {};
}

// A console takes UTF-16 whatever its code page.
Status write_console(HANDLE console, std::string_view text) {
  std::wstring wide = win::to_wide(text);
  std::wstring_view rest = wide;
  while (!rest.empty()) {
    DWORD written = 0;
    const DWORD chunk = rest.size() > 8192 ? 8192 : static_cast<DWORD>(rest.size());
    if (!WriteConsoleW(console, rest.data(), chunk, &written, nullptr) || written == 0) {
      return fail("cannot write to the console: " + last_system_error_text());
    }
    rest.remove_prefix(written);
  }
  return {};
}

Status write_to(HANDLE out, std::string_view text) {
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) return write_console(out, text);
  return write_bytes(out, text);
}

}  // namespace

Status write_to_caller(std::string_view text) {
  // Redirected to a file or a pipe, or started from a console program that
  // handed its console on: the handle is there.
  HANDLE given = GetStdHandle(STD_OUTPUT_HANDLE);
  if (given != nullptr && given != INVALID_HANDLE_VALUE) return write_to(given, text);
  // A GUI program started from a console gets no handle; it writes to that
  // console for as long as it takes, then lets it go.
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
    return fail("no standard output and no console to write to: " + last_system_error_text());
  }
  Status written = [&]() -> Status {
    win::UniqueHandle console(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                          nullptr, OPEN_EXISTING, 0, nullptr));
    if (!console) return fail("cannot open the console: " + last_system_error_text());
    return write_console(console.get(), text);
  }();
  FreeConsole();
  return written;
}

}  // namespace wrenfold::platform
