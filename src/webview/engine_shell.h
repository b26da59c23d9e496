// What the engines' window shells share, written once over the parts each
// engine supplies (`*_impl`): the asset origin's names, the window by its
// label, events only to the pages that may listen, the one run of the
// event loop on the thread that built the shell, and the clean-up from any
// thread.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "webview/ui_thread.h"
#include "webview/webview_shell.h"
#include "webview/window.h"

namespace wrenfold::webview {

class EngineShell : public WebviewShell {
 public:
  std::string asset_host() const final { return asset_host_; }
  std::string asset_root_url() const final { return asset_root_url_; }
  Window* get_window(const std::string& label) final;
  void emit(const std::string& event, const nlohmann::json& payload) final;
  int run() final;
  void cleanup_before_exit() final;

 protected:
  // `ui`: the thread that builds the shell and runs its loop.
  EngineShell(ShellHooks hooks, std::shared_ptr<UiThread> ui, std::string asset_host, std::string asset_root_url);

  const ShellHooks& hooks() const { return hooks_; }
  const std::shared_ptr<UiThread>& ui() const { return ui_; }
  // Events queued from now on reach no engine object. UI thread: the
  // engine's tear-down calls it.
  void stop_events();

  // The shell's window, or nullptr. Any thread (it lives as long as the shell).
  virtual Window* window_impl() const = 0;
  // UI thread: the URL of the page the window shows now, or nothing when
  // there is no web view.
  virtual std::optional<std::string> page_url_impl() const = 0;
  // UI thread: hands one event to the page shown now.
  virtual void deliver_event_impl(const std::string& event, const nlohmann::json& payload) = 0;
  // UI thread: runs the event loop until an exit request has been handled;
  // the exit code.
  virtual int run_loop_impl() = 0;
  // UI thread: lets go of the window and the web engine; harmless when done.
  virtual void tear_down_impl() = 0;

 private:
  // What queued events hold instead of the shell.
  struct Liveness {
    EngineShell* shell = nullptr;  // UI thread only
  };

  const ShellHooks hooks_;
  const std::shared_ptr<UiThread> ui_;
  const std::string asset_host_;
  const std::string asset_root_url_;
  const std::shared_ptr<Liveness> liveness_;
  bool ran_ = false;  // UI thread only
};

}  // namespace wrenfold::webview
