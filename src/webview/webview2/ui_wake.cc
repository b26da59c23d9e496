/*
 * Wakes a UI thread's queue by posting a private message to a hidden message-only window. The
 * window is created on the thread that will run the queue. ui_thread_for_current_thread registers
 * the window class, creates the window and builds the UiThread around the wake. It then stores the
 * UiThread pointer in the window's user data. The window procedure reads that pointer and runs the
 * queued tasks. The destructor clears the pointer first, so a message still in the queue finds
 * null and does nothing.
 */
#include "webview/webview2/ui_wake.h"

#include <windows.h>

#include "platform/system_error.h"

namespace wrenfold::webview::webview2 {

using platform::system_error_text;
namespace {

constexpr UINT kRunQueued = WM_APP + 1;
constexpr const wchar_t* kWakeClass = L"WrenfoldReaderUiWake";

// Owns the message-only window; the queue that owns this wake is the one
// its messages run, so the window never outlives it.
class MessageWindowWake final : public UiWake {
 public:
  // Records the creating thread, because DestroyWindow is allowed only on the thread that created
  // the window.
  explicit MessageWindowWake(HWND window) : window_(window), owner_(GetCurrentThreadId()) {}
  MessageWindowWake(const MessageWindowWake&) = delete;
  MessageWindowWake& operator=(const MessageWindowWake&) = delete;
  ~MessageWindowWake() override {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    // Only the thread that made a window may destroy it.
    if (GetCurrentThreadId() == owner_) DestroyWindow(window_);
  }

  void attach(UiThread* thread) { SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(thread)); }

  // PostMessageW only queues the message, so wake can be called from any thread. The tasks
  // themselves run later, in the window procedure on the owning thread.
  void wake(std::shared_ptr<UiThread>) override { PostMessageW(window_, kRunQueued, 0, 0); }

  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kRunQueued) {
      // A zero user-data value, either before attach or after destruction, makes the message a
      // no-op.
      if (auto* thread = reinterpret_cast<UiThread*>(GetWindowLongPtrW(window, GWLP_USERDATA))) thread->run_queued();
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

 private:
  const HWND window_;
  const DWORD owner_;
};

}  // namespace

Result<std::shared_ptr<UiThread>> ui_thread_for_current_thread() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW klass{};
  klass.cbSize = sizeof klass;
  klass.lpfnWndProc = &MessageWindowWake::window_procedure;
  klass.hInstance = instance;
  klass.lpszClassName = kWakeClass;
  // The class belongs to the module, so a second UI thread finds it already registered, and that
  // counts as success.
  if (!RegisterClassExW(&klass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail(system_error_text(static_cast<int>(GetLastError())));
  }
  // HWND_MESSAGE makes a message-only window: it is never shown and does not take part in
  // broadcasts.
  HWND window = CreateWindowExW(0, kWakeClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (!window) return fail(system_error_text(static_cast<int>(GetLastError())));
  auto wake = std::make_unique<MessageWindowWake>(window);
  MessageWindowWake* wake_window = wake.get();
  auto thread = UiThread::for_current_thread(std::move(wake));
  // The pointer can only be attached here, once the UiThread exists; a wake posted before this
  // line runs nothing.
  wake_window->attach(thread.get());
  return thread;
}

}  // namespace wrenfold::webview::webview2
