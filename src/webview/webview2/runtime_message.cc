/*
 * Shows the user a blocking error when the web view cannot be created: the runtime is missing, the
 * runtime is too old, or the loader DLL is broken. Each public function builds its text twice. One
 * version carries task-dialog anchor markup and the other is plain, and tell picks between them.
 * tell looks up TaskDialogIndirect at run time and falls back to a message box when the function
 * is missing or the call fails. Link clicks go through on_dialog_event.
 */
#include "webview/webview2/runtime_message.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include "platform/windows/wide_text.h"

namespace wrenfold::webview::webview2 {

using platform::windows::to_wide;
namespace {

using TaskDialogFunction = HRESULT(WINAPI*)(const TASKDIALOGCONFIG*, int*, int*, BOOL*);

constexpr const wchar_t* kRuntimeHeading = L"找不到 WebView2 运行时";

// With with_link the URL is wrapped in the <a href> markup that a task dialog with
// TDF_ENABLE_HYPERLINKS turns into a clickable link. Without it the bare URL is written, for the
// message box.
std::wstring runtime_text(bool with_link) {
  std::wstring url = kRuntimeDownloadUrl;
  std::wstring link = with_link ? L"<a href=\"" + url + L"\">" + url + L"</a>" : url;
  return L"Wrenfold Reader 需要 Microsoft Edge WebView2 运行时才能显示窗口，但当前用户无法使用它。\n\n"
         L"请从 Microsoft 的下载页面安装 WebView2 运行时：\n" + link +
         L"\n\n如果 WebView2 运行时已安装在这台电脑的其他用户帐户中，它可能对当前用户不可用；"
         L"请为当前用户安装后再启动 Wrenfold Reader。";
}

HRESULT CALLBACK on_dialog_event(HWND, UINT notification, WPARAM, LPARAM lparam, LONG_PTR) {
  if (notification == TDN_HYPERLINK_CLICKED) {
    // Only the one link this dialog shows is ever opened.
    const auto* target = reinterpret_cast<const wchar_t*>(lparam);
    // The URL the dialog reports is compared to the constant, and the constant itself is what gets
    // opened.
    if (target && std::wstring_view(target) == kRuntimeDownloadUrl) {
      ShellExecuteW(nullptr, L"open", kRuntimeDownloadUrl, nullptr, nullptr, SW_SHOWNORMAL);
    }
  }
  return S_OK;
}

// The task dialog of Common Controls 6 where the program's manifest asks for
// them, so the link can be clicked; a message box otherwise.
void tell(const std::wstring& title, const wchar_t* heading, const std::wstring& linked,
          const std::wstring& plain, bool links) {
  // Looked up rather than linked, because TaskDialogIndirect is only exported by version 6 of
  // comctl32. A null result from the lookup leads to the message box.
  auto task_dialog = reinterpret_cast<TaskDialogFunction>(
      reinterpret_cast<void*>(GetProcAddress(LoadLibraryW(L"comctl32.dll"), "TaskDialogIndirect")));
  if (task_dialog) {
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_SIZE_TO_CONTENT | (links ? TDF_ENABLE_HYPERLINKS : 0);
    config.dwCommonButtons = TDCBF_OK_BUTTON;
    config.pszWindowTitle = title.c_str();
    config.pszMainIcon = TD_ERROR_ICON;
    config.pszMainInstruction = heading;
    config.pszContent = linked.c_str();
    config.pfCallback = &on_dialog_event;
    int button = 0;
    // A failed call also falls through to the message box, so the user is told either way.
    if (SUCCEEDED(task_dialog(&config, &button, nullptr, nullptr))) return;
  }
  // The message box has no separate heading line, so the heading is placed above the plain text.
  std::wstring text = std::wstring(heading) + L"\n\n" + plain;
  MessageBoxW(nullptr, text.c_str(), title.c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace

void tell_runtime_missing(const std::string& title) {
  tell(to_wide(title), kRuntimeHeading, runtime_text(true), runtime_text(false), true);
}

void tell_runtime_too_old(const std::string& title) {
  std::wstring url = kRuntimeDownloadUrl;
  auto text = [&](bool with_link) {
    std::wstring link = with_link ? L"<a href=\"" + url + L"\">" + url + L"</a>" : url;
    return L"这台电脑上的 Microsoft Edge WebView2 运行时版本过旧，Wrenfold Reader 无法安全地显示窗口。\n\n"
           L"请从 Microsoft 的下载页面安装最新的 WebView2 运行时：\n" + link;
  };
  tell(to_wide(title), L"WebView2 运行时版本过旧", text(true), text(false), true);
}

void tell_installation_broken(const std::string& title, const std::string& detail) {
  std::wstring text = L"程序文件夹中缺少 WebView2Loader.dll 或它无法使用，安装不完整。请重新安装 Wrenfold Reader。\n\n" +
                      to_wide(detail);
  // The same text serves both paths and links are off, since this message carries no link.
  tell(to_wide(title), L"Wrenfold Reader 安装不完整", text, text, false);
}

}  // namespace wrenfold::webview::webview2
