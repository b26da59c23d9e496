/*
 * Win32 helpers for the package tests: start hands CreateProcessW a writable copy of the command
 * line, run adds a bounded Process::wait, and the file, known-folder and registry helpers poll,
 * read and write what installers leave behind. Failures come back as an empty optional, false, an
 * empty string or an empty path rather than as exceptions from these calls.
 */
#include "package_test_support.h"

#include <shlobj.h>

#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

namespace wrenfold::test::win {

std::optional<DWORD> Process::wait(std::chrono::milliseconds limit) const {
  // A timeout and a failed wait both give nothing, so wait(0ms) tells whether the process still
  // runs without blocking.
  if (WaitForSingleObject(handle_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  if (!GetExitCodeProcess(handle_, &code)) return std::nullopt;
  return code;
}

Process start(const std::wstring& command_line, const wchar_t* name, const wchar_t* value) {
  // CreateProcessW may write into its command line, so it gets a writable, null-terminated copy
  // instead of the string's own buffer.
  std::vector<wchar_t> line(command_line.begin(), command_line.end());
  line.push_back(L'\0');
  // The variable is set in this process so the child inherits it through the null environment
  // argument, then cleared right after so later starts do not.
  if (name) SetEnvironmentVariableW(name, value);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
  if (name) SetEnvironmentVariableW(name, nullptr);
  if (!started) return Process(nullptr, 0);
  CloseHandle(info.hThread);
  return Process(info.hProcess, info.dwProcessId);
}

std::optional<DWORD> run(const std::wstring& command_line, std::chrono::milliseconds limit) {
  Process process = start(command_line);
  if (!process.handle()) return std::nullopt;
  return process.wait(limit);
}

std::wstring quoted(const std::filesystem::path& path) { return L"\"" + path.wstring() + L"\""; }

bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::error_code ignored;
  // The error_code overload makes an unreadable path count as missing instead of throwing.
  while (!std::filesystem::exists(path, ignored)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::filesystem::path known_folder(const GUID& id) {
  PWSTR folder = nullptr;
  std::filesystem::path result;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &folder))) result = folder;
  CoTaskMemFree(folder);
  return result;
}

TempFolder::TempFolder() {
  wchar_t base[MAX_PATH + 1];
  GetTempPathW(MAX_PATH + 1, base);
  // Process id plus counter keep names distinct: the second folder made by process 4120 ends in
  // 4120-2, and remove_all clears one that a reused process id left behind.
  static int counter = 0;
  path_ = std::filesystem::path(base) /
          (L"wrenfold-installer-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++counter));
  std::filesystem::remove_all(path_);
  std::filesystem::create_directories(path_);
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::optional<std::wstring> user_registry_text(const std::wstring& key, const wchar_t* name) {
  wchar_t buffer[1024];
  // size is in bytes, not characters; a value that is not a string or does not fit the
  // 1024-character buffer yields nothing.
  DWORD size = sizeof buffer;
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(buffer);
}

bool user_registry_key_exists(const std::wstring& key) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
  RegCloseKey(opened);
  return true;
}

}  // namespace wrenfold::test::win
