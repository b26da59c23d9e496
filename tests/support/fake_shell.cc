/*
 * Provides an in-memory window and shell for tests. FakeWindow records each request as a line of
 * text under one lock and wakes any waiters, so a test can read requests() or block in wait_for
 * until a predicate on the list holds. A preset failure text makes navigate or show fail instead
 * of being recorded as done. FakeShell counts emitted events and cleanups under its own lock.
 */
#include "support/fake_shell.h"

#include <algorithm>

namespace wrenfold::testing {
namespace {

// The stand-in has no event loop: what another thread hands to its UI
// thread runs at once in that thread. The stand-in guards its own state.
class RunAtOnce final : public webview::UiWake {
 public:
  // Queued work runs on the waking thread, so no event loop is needed.
  void wake(std::shared_ptr<webview::UiThread> thread) override { thread->run_queued(); }
};

}  // namespace

// The constructing thread becomes the UI thread, and the window is labelled "main", the label the
// window commands look up.
FakeWindow::FakeWindow() : Window(webview::UiThread::for_current_thread(std::make_unique<RunAtOnce>()), "main") {}

Status FakeWindow::note(std::string request) {
  {
    // The lock is released before notify_all, so woken waiters do not block on it.
    std::lock_guard guard(lock_);
    requests_.push_back(std::move(request));
  }
  changed_.notify_all();
  return {};
}

Status FakeWindow::navigate_impl(const std::string& url) {
  {
    std::lock_guard guard(lock_);
    // While a failure text is set, each navigate is recorded as "navigate-failed" and leaves
    // current_url_ unchanged, and the error carries the text followed by the URL.
    if (!navigation_failure_.empty()) {
      requests_.push_back("navigate-failed " + url);
      changed_.notify_all();
      return fail(navigation_failure_ + " " + url);
    }
    current_url_ = url;
  }
  return note("navigate " + url);
}

Status FakeWindow::show_impl() {
  {
    std::lock_guard guard(lock_);
    if (!show_failure_.empty()) {
      requests_.push_back("show-failed");
      changed_.notify_all();
      return fail(show_failure_);
    }
  }
  return note("show");
}

void FakeWindow::fail_show(std::string text) {
  std::lock_guard guard(lock_);
  show_failure_ = std::move(text);
}

Status FakeWindow::present_impl(const webview::Activation& activation) {
  return note("present " + activation.activation_token + "|" + activation.startup_id);
}

Status FakeWindow::set_icon_impl(const webview::IconImage& icon) {
  // The pixel buffer must hold width × height × 4 bytes, so 16×16 needs 1024. The width is widened
  // to size_t before multiplying.
  if (icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) return fail("bad icon");
  return note("icon " + std::to_string(icon.width) + "x" + std::to_string(icon.height));
}

Result<std::string> FakeWindow::current_url_impl() {
  std::lock_guard guard(lock_);
  return current_url_;
}

std::vector<std::string> FakeWindow::requests() {
  std::lock_guard guard(lock_);
  return requests_;
}

std::vector<std::string> FakeWindow::navigations() {
  std::vector<std::string> out;
  for (const auto& r : requests()) {
    // This strips the 9-character "navigate " prefix; failed navigations begin "navigate-failed"
    // and are left out.
    if (r.starts_with("navigate ")) out.push_back(r.substr(9));
  }
  return out;
}

bool FakeWindow::wait_for(const std::function<bool(const std::vector<std::string>&)>& pred,
                          std::chrono::milliseconds limit) {
  std::unique_lock guard(lock_);
  // The predicate is checked on entry and after each notify, under the lock. The call returns
  // false if the limit passes first.
  return changed_.wait_for(guard, limit, [&] { return pred(requests_); });
}

bool FakeWindow::wait_for_navigation_containing(const std::string& text, std::chrono::milliseconds limit) {
  return wait_for(
      [&](const std::vector<std::string>& requests) {
        for (const auto& r : requests) {
          if (r.starts_with("navigate ") && r.find(text) != std::string::npos) return true;
        }
        return false;
      },
      limit);
}

bool FakeWindow::wait_for_navigations(std::size_t count, std::chrono::milliseconds limit) {
  return wait_for(
      [&](const std::vector<std::string>& requests) {
        // Only lines starting with "navigate " count, so failed navigations do not count toward
        // the total.
        return static_cast<std::size_t>(std::count_if(requests.begin(), requests.end(), [](const std::string& r) {
                 return r.starts_with("navigate ");
               })) >= count;
      },
      limit);
}

void FakeWindow::set_current_url(std::string url) {
  std::lock_guard guard(lock_);
  current_url_ = std::move(url);
}

void FakeWindow::fail_navigation(std::string text) {
  std::lock_guard guard(lock_);
  navigation_failure_ = std::move(text);
}

void FakeShell::emit(const std::string& event, const nlohmann::json& payload) {
  std::lock_guard guard(lock_);
  emitted_.emplace_back(event, payload);
}

void FakeShell::cleanup_before_exit() {
  std::lock_guard guard(lock_);
  ++cleanups_;
}

std::vector<std::pair<std::string, nlohmann::json>> FakeShell::emitted() {
  std::lock_guard guard(lock_);
  return emitted_;
}

int FakeShell::cleanups() {
  std::lock_guard guard(lock_);
  return cleanups_;
}

}  // namespace wrenfold::testing
