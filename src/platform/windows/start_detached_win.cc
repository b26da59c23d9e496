#include <windows.h>
#include <shellapi.h>

#include "platform/process.h"
#include "platform/system_error.h"
#include "platform/windows/wide_text.h"

namespace wrenfold::platform {

Status start_detached(const std::filesystem::path& program, std::string_view parameters) {
  const std::wstring wide_parameters = windows::to_wide(parameters);
  // The shell's "open": an installer that asks for elevation gets its
  // prompt. Values above 32 mean it started.
  SetLastError(ERROR_SUCCESS);
  HINSTANCE started = ShellExecuteW(nullptr, L"open", program.c_str(), wide_parameters.c_str(), nullptr, SW_SHOW);
  if (reinterpret_cast<INT_PTR>(started) > 32) return {};
  DWORD error = GetLastError();
  if (error == ERROR_SUCCESS) error = static_cast<DWORD>(reinterpret_cast<INT_PTR>(started));
  return fail(system_error_text(static_cast<int>(error)));
}

}  // namespace wrenfold::platform
