/*
 * Implements the Win32 test helpers: it maps build-time Linux paths to Wine's Z: drive, locates
 * the child program and fixture core, starts the child with pipes, reads its output line by line
 * against a deadline, polls conditions with growing pauses, and gives each test a fresh temporary
 * folder. read_line keeps unread bytes in the caller's pending string, so every call for one pipe
 * must pass the same string.
 */
#include "win_test_support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/folders.h"

namespace wrenfold::testing {

std::filesystem::path from_build_path(const std::string& linux_path) {
  std::string path = linux_path;
  if (!path.empty() && path.front() == '/') path = "Z:" + path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return std::filesystem::path(path);
}

std::filesystem::path win_child() { return from_build_path(WRENFOLD_WIN_CHILD); }
std::filesystem::path fixture_core() { return from_build_path(FIXTURE_CORE_PATH); }

bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

platform::SpawnedChild start_child(const std::vector<std::string>& args) {
  auto child = platform::spawn_with_pipes(win_child(), args);
  EXPECT_TRUE(child.has_value()) << child.error();
  // A SpawnedChild cannot be returned without a child, so the run stops after the failure is
  // recorded.
  if (!child) std::abort();
  return std::move(*child);
}

std::optional<std::string> read_line(platform::ReadPipe& pipe, std::string& pending, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (auto end = pending.find('\n'); end != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      // Drops a carriage return, so CRLF and LF lines read the same.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // A partial line stays in pending on time-out, so a later call still gets it whole.
    if (left.count() <= 0) return std::nullopt;
    auto ready = pipe.wait_readable(left);
    if (!ready || !*ready) return std::nullopt;
    char buffer[4096];
    auto got = pipe.read(buffer);
    if (!got || *got == 0) return std::nullopt;
    pending.append(buffer, *got);
  }
}

std::string read_to_end(platform::ReadPipe& pipe) {
  std::string all;
  char buffer[4096];
  for (;;) {
    auto got = pipe.read(buffer);
    if (!got || *got == 0) return all;
    all.append(buffer, *got);
  }
}

bool wait_until(const std::function<bool()>& check, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::chrono::milliseconds pause(1);
  while (!check()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(pause);
    // Pauses of 1, 2, 4, 8, 16 and 32 ms, then 50 ms each.
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return true;
}

WinTempFolder::WinTempFolder() {
  // Shared by all instances, so folders within one process get distinct names; a name that already
  // exists is skipped.
  static std::atomic<int> counter{0};
  for (;;) {
    path_ = platform::temp_folder() / ("wrenfold-win-test-" + std::to_string(GetCurrentProcessId()) + "-" +
                                       std::to_string(counter++));
    if (CreateDirectoryW(path_.c_str(), nullptr)) return;
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      // path_ then names a folder that was not made.
      ADD_FAILURE() << "cannot make a temporary folder";
      return;
    }
  }
}

WinTempFolder::~WinTempFolder() {
  // The error_code overload keeps the destructor from throwing.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace wrenfold::testing
