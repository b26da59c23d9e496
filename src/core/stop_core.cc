// The supervisor's stops: the polite stop, the restart command and the stop
// at exit.
#include <thread>

#include "core/core_supervisor.h"
#include "lib/url.h"
#include "lib/url_origin.h"
#include "services/core_log.h"

namespace wrenfold::core {
namespace {

std::string seconds_text(std::chrono::milliseconds wait) {
  const auto ms = wait.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + "s";
  return std::to_string(ms) + "ms";
}

void stop_process(CoreRecord& record, std::chrono::milliseconds wait) {
  const std::string pid = std::to_string(record.process.pid());
  record.input.close();
  services::append_core_log("stdin closed for core pid " + pid + "; waiting up to " + seconds_text(wait));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto state = record.process.try_wait();
    if (!state) {
      services::append_core_log("core pid " + pid + " wait error: " + state.error() + "; killing");
      (void)record.process.terminate();
      (void)record.process.wait();
      return;
    }
    if (*state) {
      services::append_core_log("core pid " + pid + " exited: " + **state);
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      services::append_core_log("core pid " + pid + " did not exit in time; killing");
      (void)record.process.terminate();
      (void)record.process.wait();
      return;
    }
    std::this_thread::sleep_for(kStopPoll);
  }
}

}  // namespace

void CoreSupervisor::stop_core(std::chrono::milliseconds wait) {
  stop_requested_.exchange(true);
  std::optional<CoreRecord> record;
  {
    std::lock_guard guard(slot_lock_);
    record = std::exchange(slot_.record, std::nullopt);
    if (!record) return;
    // Counted until the core is gone, so that the exit waits for it.
    ++slot_.busy;
  }
  stop_process(*record, wait);
  record.reset();
  end_operation();
}

Result<std::string> CoreSupervisor::restart_core(const std::string& page_url, std::chrono::milliseconds wait) {
  auto page = url::parse(page_url);
  if (!page) return fail(page.error());
  // The whole origin: an http page on the asset origin's host name is not
  // the status page.
  if (!url::same_origin(page_url, shell_.asset_root_url())) return fail(kRestartRefusedText);
  {
    std::lock_guard guard(slot_lock_);
    if (slot_.closed) return fail(kShuttingDownText);
  }
  services::append_core_log("user-requested core restart");
  stop_core(wait);
  clear_stop_request();
  if (auto launched = launch_core(); !launched) return fail(launched.error());
  return std::string("restarting");
}

void CoreSupervisor::restart_core_later(const std::string& page_url, std::function<void(Result<std::string>)> done) {
  auto page = url::parse(page_url);
  if (!page) {
    done(fail(page.error()));
    return;
  }
  if (!url::same_origin(page_url, shell_.asset_root_url())) {
    done(fail(kRestartRefusedText));
    return;
  }
  operations_.post([this, page_url, done = std::move(done)] { done(restart_core(page_url)); });
}

void CoreSupervisor::shut_down(std::chrono::milliseconds wait) {
  {
    std::lock_guard guard(slot_lock_);
    slot_.closed = true;
  }
  for (;;) {
    stop_core(wait);
    // A launch in progress leaves its core in the slot when it ends; a stop
    // in progress (a restart's) ends with its core gone.
    std::unique_lock guard(slot_lock_);
    slot_idle_.wait(guard, [this] { return slot_.busy == 0; });
    if (!slot_.record) return;
  }
}

}  // namespace wrenfold::core
