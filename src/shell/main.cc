// Wrenfold Reader desktop shell: entry point.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/path_text.h"
#include "platform/folders.h"
#include "platform/single_instance.h"
#include "platform/thread.h"
#include "platform/webview_shell.h"
#include "resources.h"
#include "shell/app.h"
#include "shell/command_router.h"
#include "services/core_log.h"
#include "services/data_folder.h"
#include "shell/lifecycle.h"
#include "shell/restart_handoff.h"
#include "shell/shell_config.h"

namespace {

using namespace wrenfold;

constexpr std::size_t kConfigStackBytes = 8 * 1024 * 1024;

// Ends the process without running static destructors: the output pumps
// and other detached threads may still be using process-wide state.
[[noreturn]] void end_process(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

platform::IconImage default_icon() {
  platform::IconImage icon{16, 16, {}};
  icon.rgba.assign(resources::icon_16_rgba.begin(), resources::icon_16_rgba.end());
  return icon;
}

int run(std::vector<std::string> args) {
  // Restart hand-off. The core log is opened early so that its lines are
  // kept; a log that cannot be opened only loses them.
  if (auto pid = shell::wait_for_pid_option(args)) {
    (void)shell::open_core_log();
    shell::restart_handoff(*pid);
  }

  // One instance per user: a later start hands over and ends here.
  static std::atomic<shell::App*> running_app{nullptr};
  std::error_code cwd_error;
  const std::string working_folder = path_text(std::filesystem::current_path(cwd_error));
  platform::InstanceMessage self{args, working_folder};
  // The desktop's permission to take the focus, handed to the running
  // instance when this start is turned away.
  self.activation_token = platform::environment_variable("XDG_ACTIVATION_TOKEN").value_or("");
  self.startup_id = platform::environment_variable("DESKTOP_STARTUP_ID").value_or("");
  auto instance = platform::claim_single_instance(
      "com.harlowmede.wrenfoldreader", self, [](const platform::InstanceMessage& later) {
        if (shell::App* app = running_app.load()) {
          shell::bring_main_window_forward(*app, platform::Activation{later.activation_token, later.startup_id});
        }
      });
  if (!instance) {
    // Never run as a second instance on a guess.
    std::fprintf(stderr, "single instance check failed: %s; this start ends without opening a window\n",
                 instance.error().c_str());
    return 1;
  }
  if (*instance == nullptr) return 0;

  // The configuration is materialised on a thread with a large stack.
  Result<shell::ShellConfig> config = fail("not materialised");
  if (auto ran = platform::run_on_thread_with_stack(kConfigStackBytes, [&] { config = shell::materialise_config(); });
      !ran) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return 101;
  }
  if (!config) {
    std::fprintf(stderr, "failed to build the shell configuration during creation: %s\n", config.error().c_str());
    return 101;
  }

  shell::App app;
  app.config = &*config;
  app.args = args;
  if (auto exe = platform::executable_path()) app.shell_folder = exe->parent_path();
  shell::CommandRouter router(app);

  platform::ShellSettings settings{
      .app_id = config->identity.identifier,
      .window = config->window,
      .asset_html = std::string(resources::status_page_html),
      .default_icon = default_icon(),
      .data_folder = path_text(shell::data_folder()),
  };
  platform::ShellHooks hooks{
      .setup = [&app] { return shell::setup_hook(app); },
      .exit_requested = [] { shell::exit_requested(); },
      .command = [&router](const platform::CommandCall& call, platform::CommandReply reply) {
        router.handle(call, std::move(reply));
      },
      .may_listen = [&router](const std::string& label, const std::string& url) {
        return router.may_listen(label, url);
      },
  };
  auto built = platform::build_webview_shell(settings, std::move(hooks));
  if (!built) {
    std::fprintf(stderr, "error while building the desktop shell: %s\n", built.error().c_str());
    return 1;
  }
  app.shell = built->get();
  running_app.store(&app);
  return app.shell->run();
}

}  // namespace

int main(int argc, char** argv) {
  end_process(run(platform::program_arguments(argc, argv)));
}
