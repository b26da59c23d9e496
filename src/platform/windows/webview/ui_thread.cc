/*
 * Implements UiThread with a message-only window. enqueue adds a job under the mutex and posts
 * kRunQueued to that window. The window procedure finds its UiThread through the window's user
 * data and drains the queue. end marks the queue as ended and runs each dropped job's abandon
 * step, which releases the callers blocked in call.
 */
#include "platform/windows/webview/ui_thread.h"

#include "platform/system_error.h"

namespace wrenfold::platform::win {
namespace {

constexpr UINT kRunQueued = WM_APP + 1;
constexpr const wchar_t* kWakeClass = L"WrenfoldReaderUiWake";

}  // namespace

Result<std::shared_ptr<UiThread>> UiThread::for_current_thread() {
  HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW klass{};
  klass.cbSize = sizeof klass;
  klass.lpfnWndProc = &UiThread::window_procedure;
  klass.hInstance = instance;
  klass.lpszClassName = kWakeClass;
  // A class that is already registered is accepted, so a second UiThread can be made in the same
  // process.
  if (!RegisterClassExW(&klass) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
    return fail(system_error_text(GetLastError()));
  }
  std::shared_ptr<UiThread> ui(new UiThread());
  ui->wake_window_ = CreateWindowExW(0, kWakeClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, nullptr);
  if (!ui->wake_window_) return fail(system_error_text(GetLastError()));
  // The destructor clears this pointer, so a wake-up that arrives later finds null and runs
  // nothing.
  SetWindowLongPtrW(ui->wake_window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(ui.get()));
  return ui;
}

UiThread::~UiThread() {
  if (wake_window_) {
    SetWindowLongPtrW(wake_window_, GWLP_USERDATA, 0);
    if (is_current()) DestroyWindow(wake_window_);
  }
}

bool UiThread::ended() const {
  std::lock_guard lock(jobs_mutex_);
  return jobs_.ended;
}

bool UiThread::post(std::function<void()> work) {
  if (is_current()) {
    if (ended()) return false;
    work();
    return true;
  }
  return enqueue(Job{std::move(work), {}});
}

bool UiThread::enqueue(Job job) {
  {
    std::lock_guard lock(jobs_mutex_);
    if (jobs_.ended) return false;
    jobs_.queued.push_back(std::move(job));
  }
  // A lost wake-up only delays the job to the next one.
  PostMessageW(wake_window_, kRunQueued, 0, 0);
  return true;
}

void UiThread::run_queued() {
  std::deque<Job> jobs;
  {
    std::lock_guard lock(jobs_mutex_);
    // The jobs run outside the lock, so a job can queue more work; that work waits for its own
    // wake-up message.
    jobs.swap(jobs_.queued);
  }
  for (auto& job : jobs) job.run();
}

void UiThread::end() {
  std::deque<Job> dropped;
  {
    std::lock_guard lock(jobs_mutex_);
    jobs_.ended = true;
    dropped.swap(jobs_.queued);
  }
  for (auto& job : dropped) {
    // Jobs queued by post have no abandon step and are simply dropped.
    if (job.abandon) job.abandon();
  }
}

LRESULT CALLBACK UiThread::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunQueued) {
    if (auto* ui = reinterpret_cast<UiThread*>(GetWindowLongPtrW(window, GWLP_USERDATA))) ui->run_queued();
    return 0;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace wrenfold::platform::win
