/*
 * Holds the update commands the pages call. Each one first checks that the calling page is the
 * asset root or the current core. It then either reads the last progress record, raises the active
 * run's cancel signal, or starts a run on the shared task runner.
 */
#include "update/update_commands.h"

#include "update/cancel_slot.h"
#include "update/run_update.h"
#include "update/task_runner.h"
#include "update/update_caller.h"
#include "update/update_progress.h"

namespace wrenfold::update {

Result<nlohmann::json> update_status(shell::App& app, const std::string& page_url) {
  if (auto caller = verify_update_caller(page_url, app.shell->asset_root_url()); !caller) return fail(caller.error());
  return last_progress_record();
}

Result<std::string> cancel_update(shell::App& app, const std::string& page_url) {
  if (auto caller = verify_update_caller(page_url, app.shell->asset_root_url()); !caller) return fail(caller.error());
  auto signal = cancel_slot_signal();
  if (!signal) return fail("当前没有可取消的下载。");
  // Raising only requests cancellation; the run itself publishes idle and replies with its
  // cancelled text.
  signal->raise();
  return std::string("正在取消下载…");
}

void check_update(shell::App& app, const std::string& page_url, std::function<void(Result<std::string>)> done) {
  if (auto caller = verify_update_caller(page_url, app.shell->asset_root_url()); !caller) {
    done(fail(caller.error()));
    return;
  }
  // The run's future is not kept: the task replies itself when the run ends.
  (void)TaskRunner::shared().spawn([&app, done = std::move(done)] { done(run_update(app)); });
}

}  // namespace wrenfold::update
