/*
 * Polls every 50 ms for a visible top-level window of the system dialog class owned by a given
 * process, stopping when one appears, the deadline passes or the process ends. find_dialog, run
 * through EnumWindows, picks the window. collect_text, run through EnumChildWindows, joins the
 * title and each control's text into one UTF-8 string. dismiss posts an OK click, then a close
 * message if the window is still up halfway through its wait.
 */
#include "shell_dialogs.h"

#include <vector>

namespace wrenfold::test::webview2 {
namespace {

// Converts in two passes: the first call, with a null buffer, returns the byte count, and the
// second fills a string of exactly that size. Empty input returns early, so neither call sees a
// zero length.
std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), length, nullptr, nullptr);
  return out;
}

// Gives up after 5 s or on a hung window, so a frozen dialog cannot stall the test. The last slot
// is forced to a terminator, so narrow always gets a bounded string.
std::string text_of(HWND window) {
  wchar_t buffer[4096];
  LRESULT length = SendMessageTimeoutW(window, WM_GETTEXT, sizeof buffer / sizeof buffer[0],
                                       reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 5000, nullptr);
  (void)length;
  buffer[sizeof buffer / sizeof buffer[0] - 1] = L'\0';
  return narrow(buffer);
}

struct Search {
  DWORD process_id = 0;
  HWND found = nullptr;
};

BOOL CALLBACK find_dialog(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  DWORD owner = 0;
  GetWindowThreadProcessId(window, &owner);
  // Returning TRUE keeps EnumWindows going; returning FALSE stops it at the first match, which is
  // left in Search::found.
  if (owner != search->process_id || !IsWindowVisible(window)) return TRUE;
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  if (std::wstring(name) != L"#32770") return TRUE;
  search->found = window;
  return FALSE;
}

BOOL CALLBACK collect_text(HWND child, LPARAM data) {
  auto* text = reinterpret_cast<std::string*>(data);
  std::string piece = text_of(child);
  // Each non-empty text gets its own line. Returning TRUE lets every child be visited, nested ones
  // included.
  if (!piece.empty()) *text += piece + "\n";
  return TRUE;
}

}  // namespace

std::optional<ShellDialog> wait_for_dialog(DWORD process_id, std::chrono::milliseconds limit, HANDLE process) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    Search search{process_id};
    EnumWindows(&find_dialog, reinterpret_cast<LPARAM>(&search));
    if (search.found) {
      ShellDialog dialog{search.found, text_of(search.found) + "\n"};
      EnumChildWindows(search.found, &collect_text, reinterpret_cast<LPARAM>(&dialog.text));
      return dialog;
    }
    // The deadline is checked only after a search, so even a zero limit searches once.
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    // This applies only when a handle was passed: an ended process returns nothing at once instead
    // of waiting out the limit.
    if (process && WaitForSingleObject(process, 0) == WAIT_OBJECT_0) return std::nullopt;
    // Another process's window: look again soon.
    Sleep(50);
  }
}

void dismiss(const ShellDialog& dialog) {
  // This is the message a click on the dialog's OK button sends.
  PostMessageW(dialog.window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  // Polls at most 200 times 50 ms (about 10 s) and stops as soon as the window is destroyed or
  // hidden. At pass 100 (about 5 s) a WM_CLOSE follows, in case the OK command did not close it.
  for (int i = 0; i < 200 && IsWindow(dialog.window) && IsWindowVisible(dialog.window); ++i) {
    if (i == 100) PostMessageW(dialog.window, WM_CLOSE, 0, 0);
    Sleep(50);
  }
}

}  // namespace wrenfold::test::webview2
