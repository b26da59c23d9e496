#include "update/run_update.h"

#include "core/core_flags.h"
#include "core/launch_core.h"
#include "core/stop_core.h"
#include "services/core_log.h"
#include "services/desktop_state.h"
#include "update/cancel_slot.h"
#include "update/update_flags.h"
#include "update/update_progress.h"

namespace wrenfold::update {
namespace {

using Clock = std::chrono::steady_clock;

// Clears the update-running flag however the run ends.
struct RunningClaim {
  ~RunningClaim() { update_running().store(false); }
};

// Publishes "downloading" records at most every 500 ms, and once more when
// an announced size is met exactly.
class DownloadProgress {
 public:
  explicit DownloadProgress(shell::App& app) : app_(app), last_(Clock::now()) {}

  void on_chunk(std::size_t length, std::optional<std::uint64_t> total) {
    downloaded_ += length;
    const auto now = Clock::now();
    if (now - last_ >= kProgressInterval || (total && downloaded_ == *total)) {
      publish_update_progress(app_, kPhaseDownloading, downloaded_, total);
      last_ = Clock::now();
    }
  }

 private:
  shell::App& app_;
  std::uint64_t downloaded_ = 0;
  Clock::time_point last_;
};

Result<std::string> install_and_recover(shell::App& app, UpdatePackage& package, std::vector<std::uint8_t> bytes) {
  shell::append_core_log("update download and signature verification finished; stopping core for install");
  update_installing().store(true);
  publish_update_progress(app, kPhaseInstalling);
  shell::show_desktop_state(app, shell::kStateLoading, "更新已验证，正在安装并重新启动…");
  core::stop_core();
  core::stop_requested().exchange(false);

  Status installed = package.install(std::move(bytes));
  // Only a failed install comes back here.
  update_installing().store(false);
  publish_update_progress(app, kPhaseIdle);
  shell::append_core_log("update install failed: " + (installed ? std::string("installer returned") : installed.error()));
  if (auto launched = core::launch_core(app); !launched) {
    shell::append_core_log("core recovery after update failure: " + launched.error());
    return fail(kInstallUnrecoveredText);
  }
  return fail(kInstallRecoveredText);
}

}  // namespace

Result<std::string> run_update(shell::App& app) {
  auto package = make_update_package(app);
  return run_update(app, *package);
}

Result<std::string> run_update(shell::App& app, UpdatePackage& package) {
  if (update_running().exchange(true)) return fail(kRunActiveText);
  RunningClaim claim;

  publish_update_progress(app, kPhaseChecking);
  if (auto ready = package.set_up(); !ready) {
    shell::append_core_log("updater init failed: " + ready.error());
    publish_update_progress(app, kPhaseIdle);
    return fail(kInitFailedText);
  }
  auto offered = package.check();
  if (!offered) {
    shell::append_core_log("update check failed: " + offered.error());
    publish_update_progress(app, kPhaseIdle);
    return fail(kCheckFailedText);
  }
  if (!*offered) {
    publish_update_progress(app, kPhaseIdle);
    return std::string(kUpToDateText);
  }

  auto cancel = platform::CancelSignal::create();
  fill_cancel_slot(cancel);
  publish_update_progress(app, kPhaseDownloading);
  DownloadProgress progress(app);
  DownloadResult download = package.download(
      [&](std::size_t length, std::optional<std::uint64_t> total) { progress.on_chunk(length, total); },
      [&] { publish_update_progress(app, kPhaseVerifying); }, cancel);
  empty_cancel_slot();
  cancel.reset();

  switch (download.kind) {
    case DownloadResult::Kind::cancelled:
      publish_update_progress(app, kPhaseIdle);
      return std::string(kDownloadCancelledText);
    case DownloadResult::Kind::failed:
      shell::append_core_log("signed update download failed: " + download.error);
      publish_update_progress(app, kPhaseIdle);
      return fail(kDownloadFailedText);
    case DownloadResult::Kind::verified:
      break;
  }
  return install_and_recover(app, package, std::move(download.package));
}

}  // namespace wrenfold::update
