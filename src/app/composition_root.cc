#include "app/composition_root.h"

#include <cstdio>

#include "build_settings.h"
#include "lib/http/http_client.h"
#include "lib/strings/path_text.h"
#include "lib/zip/zip_extract.h"
#include "platform/folders.h"
#include "platform/thread.h"
#include "resources.h"
#include "services/core_log.h"
#include "services/data_folder.h"
#include "shell/command_table.h"
#include "shell/lifecycle.h"
#include "shell/restart_handoff.h"
#include "update/manifest_history.h"
#include "update/startup_check.h"

namespace wrenfold::app {
namespace {

constexpr std::size_t kConfigStackBytes = 8 * 1024 * 1024;
// The exit code when the shell cannot be put together (its configuration
// thread or its configuration failed), before any window exists.
constexpr int kStartFailedExit = 101;

webview::IconImage default_icon() {
  webview::IconImage icon{16, 16, {}};
  icon.rgba.assign(resources::icon_16_rgba.begin(), resources::icon_16_rgba.end());
  return icon;
}

}  // namespace

int CompositionRoot::run() {
  // Restart hand-off. The core log is opened early so that its lines are
  // kept; a log that cannot be opened only loses them.
  if (auto pid = shell::wait_for_pid_option(args_)) {
    (void)services::open_core_log();
    shell::restart_handoff(*pid);
  }
  if (auto ended = claim_instance()) return *ended;
  if (auto stopped = build()) return *stopped;
  const int code = window_shell_->run();
  shut_down();
  return code;
}

std::optional<int> CompositionRoot::claim_instance() {
  std::error_code cwd_error;
  const std::string working_folder = strings::path_text(std::filesystem::current_path(cwd_error));
  instance::InstanceMessage self{args_, working_folder};
  // The desktop's permission to take the focus, handed to the running
  // instance when this start is turned away.
  self.activation_token = platform::environment_variable("XDG_ACTIVATION_TOKEN").value_or("");
  self.startup_id = platform::environment_variable("DESKTOP_STARTUP_ID").value_or("");
  auto instance = platform::claim_single_instance(
      shell::kAppIdentifier, self, [this](const instance::InstanceMessage& later) {
        // Handed to a thread of the root's own: the listener answers the
        // later start at once, even while the event loop is busy (stopping
        // the core at exit, say).
        webview::Activation activation{later.activation_token, later.startup_id};
        window_requests_.post(
            [this, activation] { shell::bring_main_window_forward(shell_access_, activation); });
      });
  if (!instance) {
    // Never run as a second instance on a guess.
    std::fprintf(stderr, "single instance check failed: %s; this start ends without opening a window\n",
                 instance.error().c_str());
    return 1;
  }
  if (*instance == nullptr) return 0;
  instance_ = std::move(*instance);
  return std::nullopt;
}

std::optional<int> CompositionRoot::build() {
  // The configuration is materialised on a thread with a large stack.
  Result<shell::ShellConfig> config = fail("not materialised");
  if (auto ran = platform::run_on_thread_with_stack(kConfigStackBytes, [&] { config = shell::materialise_config(); });
      !ran) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return kStartFailedExit;
  }
  if (!config) {
    std::fprintf(stderr, "failed to build the shell configuration during creation: %s\n", config.error().c_str());
    return kStartFailedExit;
  }
  config_.emplace(std::move(*config));
  if (auto exe = platform::executable_path()) shell_folder_ = exe->parent_path();

  core_.emplace(shell_access_, shell_folder_, [this] { return update_state_.installing.load(); });
  core_control_.emplace(*core_);
  http::GetFunction http_get;
  zip::ExtractFunction zip_extract;
#if WRENFOLD_UPDATER_MODULE
  // Beside the program, found from its own location: the build folder, or
  // the installed program folder. An empty folder (the program's path
  // unknown) leaves a relative path, which the loader refuses.
  updater_module_.emplace(shell_folder_ / build::kUpdaterModuleFile, build::kBuildIdentity);
  http_get = updater_module_->http_get();
  zip_extract = updater_module_->zip_extract();
#else
  http_get = http::http_get;
  zip_extract = [](std::FILE* archive, const std::filesystem::path& into, const zip::ExtractLimits& limits,
                   const std::shared_ptr<threads::CancelSignal>& cancel) {
    return zip::extract_zip(archive, into, limits, cancel);
  };
#endif
  update_setup_.emplace(update::UpdateSetup{config_->update, config_->identity.product_name,
                                                    config_->identity.version, args_, std::move(http_get),
                                                    std::move(zip_extract),
                                                    services::data_folder() / update::kManifestHistoryFileName});
  tasks_.emplace();
  update_.emplace(update::UpdateContext{
      shell_access_, *core_control_, update_state_, *tasks_,
      [this] { return update::make_update_steps(*update_setup_, shell_access_); }});
  router_.emplace(config_->access_rules, shell_access_);
  shell::register_commands(*router_, shell::CommandTargets{*config_, shell_access_, *core_, *update_});

  webview::ShellSettings settings{
      .app_id = config_->identity.identifier,
      .window = config_->window,
      .asset_html = std::string(resources::status_page_html),
      .default_icon = default_icon(),
      .data_folder = strings::path_text(services::data_folder()),
      // Beside the program, found from its own location like the updater's
      // module.
      .web_process_folder = *build::kWebProcessFolder && !shell_folder_.empty()
                                ? strings::path_text(shell_folder_ / build::kWebProcessFolder)
                                : std::string(),
  };
  webview::ShellHooks hooks{
      .setup = [this] { return on_setup(); },
      .exit_requested = [this] { on_exit_requested(); },
      .command = [this](const webview::CommandCall& call, webview::CommandReply reply) {
        router_->handle(call, std::move(reply));
      },
      .may_listen = [this](const std::string& label, const std::string& url) {
        return router_->may_listen(label, url);
      },
      .log = [](const std::string& line) { services::append_core_log(line); },
  };
  auto built = webview::build_webview_shell(settings, std::move(hooks));
  if (!built) {
    std::fprintf(stderr, "error while building the desktop shell: %s\n", built.error().c_str());
    return 1;
  }
  window_shell_ = std::move(*built);
  shell_access_.open(*window_shell_);
  return std::nullopt;
}

Status CompositionRoot::on_setup() {
  if (auto styled = shell::style_main_window(shell_access_); !styled) return styled;
  core_->start_setup_launch();
  // Its failure to start is logged as the check's outcome; the shell goes on.
  if (platform::environment_variable(shell::kAutoUpdateVariable)) (void)update::start_startup_update_check(*update_);
  return {};
}

void CompositionRoot::on_exit_requested() {
  // No core is launched from here on; the running one, and one whose
  // launch or stop is in progress, is stopped before the event loop ends.
  core_->shut_down();
}

void CompositionRoot::shut_down() {
  // 7. The window shell: nothing reaches it once the access is closed.
  shell_access_.close();
  window_shell_.reset();
  // 6. The command router: its handlers reply to pages that are gone.
  // 5. The update run in progress, if any, is cancelled; it can neither
  //    show anything nor launch a core any more.
  if (auto cancel = update_state_.cancel_slot.signal()) cancel->raise();
  // 4. The core supervisor: already shut down by the exit request; again
  //    for an event loop that ended another way.
  core_->shut_down();
  // 1. The single-instance guard stops listening.
  instance_.reset();
}

}  // namespace wrenfold::app
