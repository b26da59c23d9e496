#include <windows.h>
#include <shellapi.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <vector>

#include "platform/folders.h"
#include "platform/system_error.h"
#include "platform/windows/wide_text.h"

namespace wrenfold::platform {

namespace {

using GetTempPath2Function = DWORD(WINAPI*)(DWORD, LPWSTR);

// GetTempPath2W exists from Windows 11 and recent Windows 10 builds on (and
// not in every Wine): looked up when the program runs.
GetTempPath2Function get_temp_path2() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (kernel == nullptr) return nullptr;
  return reinterpret_cast<GetTempPath2Function>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "GetTempPath2W")));
}

}  // namespace

Result<std::filesystem::path> executable_path() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return fail(last_system_error_text());
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
    if (buffer.size() >= 32768) return fail(system_error_text(ERROR_INSUFFICIENT_BUFFER));
    buffer.resize(buffer.size() * 2);  // truncated: try a larger buffer
  }
}

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) arguments.push_back(windows::to_utf8(wide[k]));
  LocalFree(wide);
  return arguments;
}

std::optional<std::string> environment_variable(std::string_view name) {
  if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos) return std::nullopt;
  const std::wstring wide_name = windows::to_wide(name);
  std::vector<wchar_t> buffer(256);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD n = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) {
      // 0 is both "not set" and "set to an empty value".
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < buffer.size()) {
      // A value that is not valid UTF-16 has no UTF-8 form: as if unset.
      return windows::to_utf8_exact(std::wstring_view(buffer.data(), n));
    }
    buffer.resize(n);  // n is the size needed, terminator included
  }
}

std::filesystem::path temp_folder() {
  wchar_t buffer[MAX_PATH + 2] = {};
  DWORD n = 0;
  if (GetTempPath2Function temp_path2 = get_temp_path2()) n = temp_path2(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH + 1) n = GetTempPathW(MAX_PATH + 1, buffer);
  if (n == 0 || n > MAX_PATH + 1) return std::filesystem::path(L"C:\\Windows\\Temp\\");
  return std::filesystem::path(std::wstring(buffer, n));
}

std::optional<std::filesystem::path> user_data_folder() {
  // Windows names the per-user folder by LOCALAPPDATA; the caller reads it.
  return std::nullopt;
}

std::string executable_file_name(std::string_view stem) { return std::string(stem) + ".exe"; }

std::optional<std::filesystem::path> user_folder(UserFolder kind) {
  const KNOWNFOLDERID* id = &FOLDERID_Profile;
  switch (kind) {
    case UserFolder::home: id = &FOLDERID_Profile; break;
    case UserFolder::documents: id = &FOLDERID_Documents; break;
    case UserFolder::downloads: id = &FOLDERID_Downloads; break;
    case UserFolder::desktop: id = &FOLDERID_Desktop; break;
    case UserFolder::pictures: id = &FOLDERID_Pictures; break;
  }
  PWSTR path = nullptr;
  std::optional<std::filesystem::path> found;
  if (SUCCEEDED(SHGetKnownFolderPath(*id, KF_FLAG_DEFAULT, nullptr, &path)) && path != nullptr) {
    found = std::filesystem::path(path);
  }
  CoTaskMemFree(path);
  return found;
}

}  // namespace wrenfold::platform
