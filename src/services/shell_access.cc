/*
 * Guards a pointer to the window shell with a mutex and a count of calls in progress, so any
 * thread can use the shell until close(). open() publishes the pointer and the asset strings.
 * with_shell() borrows the pointer and runs the caller's code outside the lock. close() clears the
 * pointer and blocks until every borrow has ended, and the window, event and clean-up calls all go
 * through with_shell().
 */
#include "services/shell_access.h"

namespace wrenfold::services {

void ShellAccess::open(webview::WebviewShell& shell) {
  // The shell is queried before the lock is taken, so its calls never run while lock_ is held.
  std::string root = shell.asset_root_url();
  std::string host = shell.asset_host();
  std::lock_guard guard(lock_);
  if (state_.closed) return;
  state_.shell = &shell;
  state_.asset_root_url = std::move(root);
  state_.asset_host = std::move(host);
}

void ShellAccess::close() {
  std::unique_lock guard(lock_);
  state_.closed = true;
  state_.shell = nullptr;
  // Clearing the pointer first stops new borrows, so the wait covers only calls already holding
  // the shell; close() must therefore not be called from inside a with_shell callback on the same
  // thread.
  idle_.wait(guard, [this] { return state_.users == 0; });
}

bool ShellAccess::with_shell(const std::function<void(webview::WebviewShell&)>& use) {
  webview::WebviewShell* shell = nullptr;
  {
    std::lock_guard guard(lock_);
    if (state_.shell == nullptr) return false;
    shell = state_.shell;
    // The count is raised under the lock before `use` runs unlocked, so close() cannot return
    // while the shell is in use.
    ++state_.users;
  }
  use(*shell);
  {
    // Notified with the lock held, so close() cannot return (and the
    // owner go on to destroy this) while the notification is under way.
    std::lock_guard guard(lock_);
    --state_.users;
    idle_.notify_all();
  }
  return true;
}

bool ShellAccess::with_main_window(const std::function<void(webview::Window&)>& use) {
  return with_window(kMainWindowLabel, use);
}

bool ShellAccess::with_window(const std::string& label, const std::function<void(webview::Window&)>& use) {
  // with_shell returning true only means the shell was reachable; `found` tells whether the label
  // named a window.
  bool found = false;
  with_shell([&](webview::WebviewShell& shell) {
    if (webview::Window* window = shell.get_window(label)) {
      found = true;
      use(*window);
    }
  });
  return found;
}

void ShellAccess::emit(const std::string& event, const nlohmann::json& payload) {
  with_shell([&](webview::WebviewShell& shell) { shell.emit(event, payload); });
}

void ShellAccess::cleanup_before_exit() {
  with_shell([](webview::WebviewShell& shell) { shell.cleanup_before_exit(); });
}

std::string ShellAccess::asset_root_url() const {
  std::lock_guard guard(lock_);
  return state_.asset_root_url;
}

std::string ShellAccess::asset_host() const {
  std::lock_guard guard(lock_);
  return state_.asset_host;
}

}  // namespace wrenfold::services
