#include "update/update_commands.h"

#include "update/update_caller.h"
#include "update/update_progress.h"

namespace wrenfold::update {

Result<nlohmann::json> update_status(shell::App& app, const std::string& page_url) {
  if (auto caller = verify_update_caller(page_url, app.shell->asset_host()); !caller) return fail(caller.error());
  return last_progress_record();
}

Result<std::string> cancel_update(shell::App& app, const std::string& page_url) {
  if (auto caller = verify_update_caller(page_url, app.shell->asset_host()); !caller) return fail(caller.error());
  return fail("当前没有可取消的下载。");
}

void check_update(shell::App& app, const std::string& page_url, std::function<void(Result<std::string>)> done) {
  if (auto caller = verify_update_caller(page_url, app.shell->asset_host()); !caller) {
    done(fail(caller.error()));
    return;
  }
  done(fail("无法检查更新，请稍后重试。"));
}

}  // namespace wrenfold::update
