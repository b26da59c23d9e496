#include "core/stop_core.h"

#include <thread>

#include "core/core_flags.h"
#include "core/core_slot.h"
#include "core/launch_core.h"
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

}  // namespace

void stop_core(std::chrono::milliseconds wait) {
  stop_requested().exchange(true);
  auto record = take_core_record();
  if (!record) return;

  const std::string pid = std::to_string(record->process.pid());
  record->input.close();
  shell::append_core_log("stdin closed for core pid " + pid + "; waiting up to " + seconds_text(wait));
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto state = record->process.try_wait();
    if (!state) {
      shell::append_core_log("core pid " + pid + " wait error: " + state.error() + "; killing");
      (void)record->process.terminate();
      (void)record->process.wait();
      break;
    }
    if (*state) {
      shell::append_core_log("core pid " + pid + " exited: " + **state);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      shell::append_core_log("core pid " + pid + " did not exit in time; killing");
      (void)record->process.terminate();
      (void)record->process.wait();
      break;
    }
    std::this_thread::sleep_for(kStopPoll);
  }
}

Result<std::string> restart_core(shell::App& app, const std::string& page_url, std::chrono::milliseconds wait) {
  auto page = url::parse(page_url);
  if (!page) return fail(page.error());
  // The whole origin: an http page on the asset origin's host name is not
  // the status page.
  if (!url::same_origin(page_url, app.shell->asset_root_url())) {
    return fail("核心恢复入口仅供应用恢复页使用。");
  }
  shell::append_core_log("user-requested core restart");
  stop_core(wait);
  stop_requested().exchange(false);
  if (auto launched = launch_core(app); !launched) return fail(launched.error());
  return std::string("restarting");
}

}  // namespace wrenfold::core
