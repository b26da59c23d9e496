#include "core/launch_core.h"

#include <thread>

#include "build_settings.h"
#include "core/core_executable.h"
#include "core/core_slot.h"
#include "core/launch_token.h"
#include "lib/path_text.h"
#include "lib/utf8.h"
#include "services/core_log.h"
#include "services/data_folder.h"
#include "services/desktop_state.h"

namespace wrenfold::core {

Status launch_core(shell::App& app, std::chrono::milliseconds ready_limit) {
  const auto data = shell::data_folder();
  if (auto opened = shell::open_core_log(); !opened) return fail(opened.error());

  auto executable = find_core_executable(app.shell_folder, build::kProjectFolder);
  if (!executable) return fail(executable.error());
  // Shown as text: bytes that are not UTF-8 become U+FFFD.
  const std::string shown_path = platform::utf8_with_replacement(path_text(*executable));
  shell::append_core_log("spawning core: " + shown_path);

  std::string token = make_launch_token();
  auto child = platform::spawn_with_pipes(
      *executable, {"--token-stdin", "--no-open", "--port", "0", "--data-dir", path_text(data)});
  if (!child) return fail("spawn core [" + shown_path + "]: " + child.error());

  const std::uint32_t pid = child->process.pid();
  if (!child->input.is_open()) return fail("core stdin unavailable");
  if (!child->output.is_open()) return fail("core stdout unavailable");
  if (!child->errors.is_open()) return fail("core stderr unavailable");

  if (auto sent = child->input.write_all(token + "\n"); !sent) {
    return fail("send launch token: " + sent.error());
  }

  std::thread(run_stderr_pump, token, std::move(child->errors)).detach();
  std::thread([&app, token, output = std::move(child->output), pid, ready_limit]() mutable {
    run_stdout_pump(app, std::move(token), std::move(output), pid, ready_limit);
  }).detach();

  put_core_record(CoreRecord{std::move(child->process), std::move(child->input)});
  return {};
}

void setup_launch(shell::App& app) {
  if (auto launched = launch_core(app); !launched) {
    shell::append_core_log("core launch failed: " + launched.error());
    shell::show_desktop_state(app, shell::kStateError, "核心服务启动失败：" + launched.error());
  }
}

}  // namespace wrenfold::core
