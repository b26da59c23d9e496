/*
 * Implements what every engine shell shares on top of the engine's `*_impl` overrides. Events are
 * posted to the UI thread holding only a weak reference to a shared Liveness record. The shell
 * pointer in that record is cleared by stop_events, so events queued before tear-down do nothing.
 * run allows one run of the loop, only on the UI thread, and clean-up reaches tear_down_impl
 * directly or through ui_->call from other threads.
 */
#include "webview/engine_shell.h"

#include <cstdio>

namespace wrenfold::webview {

EngineShell::EngineShell(ShellHooks hooks, std::shared_ptr<UiThread> ui, std::string asset_host,
                         std::string asset_root_url)
    : hooks_(std::move(hooks)),
      ui_(std::move(ui)),
      asset_host_(std::move(asset_host)),
      asset_root_url_(std::move(asset_root_url)),
      liveness_(std::make_shared<Liveness>(Liveness{this})) {}

Window* EngineShell::get_window(const std::string& label) {
  Window* window = window_impl();
  // Only an exact label match returns the window; any other label, or no window, gives nullptr.
  return window && label == window->label() ? window : nullptr;
}

void EngineShell::emit(const std::string& event, const nlohmann::json& payload) {
  // The task holds copies of the event and payload, so the caller's values may go away before it
  // runs.
  ui_->post([token = std::weak_ptr<Liveness>(liveness_), event, payload] {
    auto alive = token.lock();
    EngineShell* shell = alive ? alive->shell : nullptr;
    // Either the shell is destroyed (the record is gone) or stop_events has cleared its pointer.
    if (!shell) return;
    Window* window = shell->window_impl();
    std::optional<std::string> url = shell->page_url_impl();
    if (!window || !url) return;
    const auto& may_listen = shell->hooks_.may_listen;
    // The permission is checked at delivery against the page shown then, not the page shown at
    // emit time. Without a may_listen hook, no page gets events.
    if (!may_listen || !may_listen(window->label(), *url)) return;
    shell->deliver_event_impl(event, payload);
  });
}

void EngineShell::stop_events() { liveness_->shell = nullptr; }

int EngineShell::run() {
  if (!ui_->is_current()) {
    std::fprintf(stderr, "the window shell's event loop must run on the thread that built it\n");
    return 1;
  }
  if (ran_) {
    std::fprintf(stderr, "the window shell's event loop has already run\n");
    return 1;
  }
  // The flag is set before the loop runs, so even after run_loop_impl returns, a second run
  // refuses with 1.
  ran_ = true;
  return run_loop_impl();
}

void EngineShell::cleanup_before_exit() {
  if (ui_->is_current()) {
    tear_down_impl();
    return;
  }
  (void)ui_->call<void>([this]() -> Status {
    tear_down_impl();
    return {};
  });
}

}  // namespace wrenfold::webview
