#include <windows.h>

#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/system_error.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_text.h"

namespace wrenfold::platform {
namespace {

// Writes all of `text` in chunks through `write_some(data, count, &written)`,
// which reports failure by returning FALSE.
template <class Char, class WriteSome>
Status write_all(std::basic_string_view<Char> text, WriteSome write_some, const char* where) {
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD chunk = text.size() > 8192 ? 8192 : static_cast<DWORD>(text.size());
    if (!write_some(text.data(), chunk, &written) || written == 0) {
      const std::string reason = last_system_error_text();
      return fail(std::string("cannot write to ") + where + ": " + reason);
    }
    text.remove_prefix(written);
  }
  return {};
}

// A console takes UTF-16 whatever its code page; a file or a pipe takes the
// bytes (WriteFile keeps nothing back).
Status write_console(HANDLE console, std::string_view text) {
  const std::wstring wide = windows::to_wide(text);
  return write_all(std::wstring_view(wide),
                   [console](const wchar_t* data, DWORD count, DWORD* written) {
                     return WriteConsoleW(console, data, count, written, nullptr);
                   },
                   "the console");
}

Status write_to(HANDLE out, std::string_view text) {
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) return write_console(out, text);
  return write_all(text,
                   [out](const char* data, DWORD count, DWORD* written) {
                     return WriteFile(out, data, count, written, nullptr);
                   },
                   "standard output");
}

}  // namespace

Status write_to_caller(std::string_view text) {
  // Output redirected to a file or a pipe: the handle is there.
  HANDLE given = GetStdHandle(STD_OUTPUT_HANDLE);
  if (given != nullptr && given != INVALID_HANDLE_VALUE) return write_to(given, text);
  // A GUI program started from a console gets no handle; it writes to that
  // console for as long as it takes, then lets it go.
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
    return fail("no standard output and no console to write to: " + last_system_error_text());
  }
  Status written = [&]() -> Status {
    windows::UniqueHandle console(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!console) return fail("cannot open the console: " + last_system_error_text());
    return write_console(console.get(), text);
  }();
  FreeConsole();
  return written;
}

}  // namespace wrenfold::platform
