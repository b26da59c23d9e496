// The program under Wine, which has no WebView2 Runtime: it tells the user
// in a message window titled like the program and ends, with a non-zero
// code, once the message is dismissed. Without WebView2Loader.dll beside it
// it says the installation is broken.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "installer_test_paths.h"
#include "package_test_support.h"

namespace {

using namespace std::chrono_literals;
using namespace wrenfold::test::win;
namespace fs = std::filesystem;

struct Found {
  DWORD process;
  HWND window = nullptr;
};

BOOL CALLBACK find_visible_window(HWND window, LPARAM context) {
  auto* found = reinterpret_cast<Found*>(context);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  if (owner != found->process || !IsWindowVisible(window)) return TRUE;
  found->window = window;
  return FALSE;
}

// The first visible top-level window of `process`, waiting at most `limit`.
HWND wait_for_window(const Process& process, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    Found found{process.id()};
    EnumWindows(&find_visible_window, reinterpret_cast<LPARAM>(&found));
    if (found.window) return found.window;
    if (std::chrono::steady_clock::now() >= deadline || process.wait(0ms)) return nullptr;
    std::this_thread::sleep_for(50ms);
  }
}

std::wstring window_text(HWND window) {
  wchar_t text[4096];
  int length = GetWindowTextW(window, text, 4096);
  return std::wstring(text, length > 0 ? length : 0);
}

BOOL CALLBACK collect_text(HWND window, LPARAM context) {
  *reinterpret_cast<std::wstring*>(context) += window_text(window) + L"\n";
  return TRUE;
}

// Everything the message window says.
std::wstring all_text(HWND window) {
  std::wstring text = window_text(window) + L"\n";
  EnumChildWindows(window, &collect_text, reinterpret_cast<LPARAM>(&text));
  return text;
}

void expect_message_then_exit(const fs::path& program, const wchar_t* expected_text) {
  TempFolder data;
  Process shell = start(quoted(program), L"LOCALAPPDATA", data.path().c_str());
  ASSERT_TRUE(shell.handle());
  HWND message = wait_for_window(shell, 60s);
  ASSERT_NE(message, nullptr) << "no message window";
  EXPECT_EQ(window_text(message), L"Wrenfold Reader");
  EXPECT_NE(all_text(message).find(expected_text), std::wstring::npos);
  // Still there until the user dismisses it.
  EXPECT_FALSE(shell.wait(0ms).has_value());

  PostMessageW(message, WM_CLOSE, 0, 0);
  auto code = shell.wait(30s);
  ASSERT_TRUE(code.has_value()) << "the program did not end";
  EXPECT_NE(*code, 0u);
}

TEST(MissingRuntime, TheProgramSaysTheRuntimeMustBeInstalledAndEndsWhenDismissed) {
  expect_message_then_exit(fs::path(kBuildDir) / L"wrenfold-reader.exe", L"WebView2 运行时");
}

TEST(MissingRuntime, WithoutTheLoaderDllTheInstallationIsBroken) {
  TempFolder folder;
  fs::copy_file(fs::path(kBuildDir) / L"wrenfold-reader.exe", folder.path() / L"wrenfold-reader.exe");
  expect_message_then_exit(folder.path() / L"wrenfold-reader.exe", L"WebView2Loader.dll");
}

}  // namespace
