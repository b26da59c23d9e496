// Windows test helpers: processes started with an exact command line,
// waiting for them and for files, the user's folders.
#pragma once

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace wrenfold::test::win {

// A started process; the handle is closed on destruction (the process is
// not ended).
class Process {
 public:
  explicit Process(HANDLE handle, DWORD id) : handle_(handle), id_(id) {}
  Process(Process&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)), id_(other.id_) {}
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() {
    if (handle_) CloseHandle(handle_);
  }
  HANDLE handle() const { return handle_; }
  DWORD id() const { return id_; }
  // The exit code once the process has ended within `limit`, else nothing.
  std::optional<DWORD> wait(std::chrono::milliseconds limit) const;

 private:
  HANDLE handle_;
  DWORD id_;
};

// Starts `command_line` as written (the program quoted by the caller), with
// the test's environment plus `name`=`value` when `name` is given.
Process start(const std::wstring& command_line, const wchar_t* name = nullptr, const wchar_t* value = nullptr);
// Starts it and waits at most `limit` for its exit code.
std::optional<DWORD> run(const std::wstring& command_line, std::chrono::milliseconds limit);

// `path` in double quotes.
std::wstring quoted(const std::filesystem::path& path);

// Waits at most `limit` for `path` to exist; polls.
bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds limit);
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);

// A known folder of the user (FOLDERID_LocalAppData, FOLDERID_Programs).
std::filesystem::path known_folder(const GUID& id);
// A new empty folder under the temporary folder; removed on destruction.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A string value under HKEY_CURRENT_USER, or nothing.
std::optional<std::wstring> user_registry_text(const std::wstring& key, const wchar_t* name);
bool user_registry_key_exists(const std::wstring& key);

}  // namespace wrenfold::test::win
