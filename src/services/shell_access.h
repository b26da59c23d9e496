// The window shell as every part of the program reaches it: the main window
// and event emission, from any thread, while the shell lives. The
// composition root opens the access once the shell is built and closes it
// after the event loop has ended, before the shell is destroyed; from then
// on every call finds no shell and does nothing.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "webview/webview_shell.h"

namespace wrenfold::services {

inline constexpr const char* kMainWindowLabel = "main";

class ShellAccess {
 public:
  ShellAccess() = default;
  ShellAccess(const ShellAccess&) = delete;
  ShellAccess& operator=(const ShellAccess&) = delete;

  // Makes `shell` reachable until close(). Ignored once closed.
  void open(webview::WebviewShell& shell);

  // Waits for the calls in progress to return, then makes the shell
  // unreachable for good. Calls that wait for the shell's event loop return
  // once that loop has ended, so close after it.
  void close();

  // Runs `use` with window "main" while the shell is reachable and has that
  // window; false (and `use` not run) otherwise.
  bool with_main_window(const std::function<void(webview::Window&)>& use);

  // The same with the window labelled `label`.
  bool with_window(const std::string& label, const std::function<void(webview::Window&)>& use);

  // Sends an event to every page; nothing when the shell is gone.
  void emit(const std::string& event, const nlohmann::json& payload);

  // The window shell's clean-up before the process ends outside the event
  // loop; nothing when the shell is gone.
  void cleanup_before_exit();

  // The built-in asset origin's root URL and host; empty before open().
  std::string asset_root_url() const;
  std::string asset_host() const;

 private:
  // Runs `use` with the shell while reachable; false otherwise.
  bool with_shell(const std::function<void(webview::WebviewShell&)>& use);

  struct State {
    webview::WebviewShell* shell = nullptr;
    bool closed = false;
    int users = 0;  // calls running with `shell`
    std::string asset_root_url;
    std::string asset_host;
  };
  mutable std::mutex lock_;  // guards state_
  std::condition_variable idle_;
  State state_;
};

}  // namespace wrenfold::services
