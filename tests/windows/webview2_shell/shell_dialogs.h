// The message windows a shell under the engine double shows (its error box,
// the runtime dialog): found among the process's top-level dialog windows,
// read through their controls' texts, and dismissed as the user would.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>
#include <string>

namespace wrenfold::test::webview2 {

struct ShellDialog {
  HWND window = nullptr;
  std::string text;  // the title and every control's text, one per line (UTF-8)
};

// The first visible dialog window of `process_id` that is not `except`, or
// nothing after `limit`, or as soon as the process has ended.
std::optional<ShellDialog> wait_for_dialog(DWORD process_id, std::chrono::milliseconds limit,
                                           HANDLE process = nullptr);

// Presses the dialog's OK (or closes it) and waits until it is gone.
void dismiss(const ShellDialog& dialog);

}  // namespace wrenfold::test::webview2
