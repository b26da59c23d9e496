/*
 * Carries out the three update commands a page may call; each one first checks the caller by
 * passing the page URL, the shell's asset root URL and the running core's origin to
 * verify_update_caller, and stops with that error before touching any update state. update_status
 * reads the last progress record, cancel_update raises the cancel signal held in the state's slot,
 * and check_update runs run_update on the context's task runner. The spawned task holds the
 * context by reference, so the context must outlive every run.
 */
#include "update/commands.h"

#include "update/run_update.h"
#include "update/caller.h"

namespace wrenfold::update {
namespace {

Status verify_caller(UpdateContext& context, const std::string& page_url) {
  return verify_update_caller(page_url, context.shell.asset_root_url(), context.core.current_origin());
}

}  // namespace

Result<nlohmann::json> update_status(UpdateContext& context, const std::string& page_url) {
  if (auto caller = verify_caller(context, page_url); !caller) return fail(caller.error());
  return context.state.last_progress.get();
}

Result<std::string> cancel_update(UpdateContext& context, const std::string& page_url) {
  if (auto caller = verify_caller(context, page_url); !caller) return fail(caller.error());
  auto signal = context.state.cancel_slot.signal();
  // The slot yields no signal when no download is in progress, so the page gets an error text
  // instead of a no-op.
  if (!signal) return fail("当前没有可取消的下载。");
  signal->raise();
  return std::string("正在取消下载…");
}

void check_update(UpdateContext& context, const std::string& page_url,
                  std::function<void(Result<std::string>)> done) {
  // A rejected caller gets its reply at once on the calling thread; only an accepted call replies
  // later, from the task.
  if (auto caller = verify_caller(context, page_url); !caller) {
    done(fail(caller.error()));
    return;
  }
  // The run's future is not kept: the task replies itself when the run ends.
  (void)context.tasks.spawn([&context, done = std::move(done)] { done(run_update(context)); });
}

}  // namespace wrenfold::update
