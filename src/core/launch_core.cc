/*
 * Starts one reader core in two steps that the caller runs in order: start_core opens the core
 * log, finds the executable, logs its path and spawns it with all three streams piped, returning
 * the process and its input as one record beside both output pipes and a fresh token;
 * hand_launch_token then checks those pipes and writes the token to the core's input as one line.
 */
#include "core/launch_core.h"

#include "build_settings.h"
#include "core/core_executable.h"
#include "core/launch_token.h"
#include "lib/strings/path_text.h"
#include "lib/strings/utf8.h"
#include "services/core_log.h"
#include "services/data_folder.h"

namespace wrenfold::core {

Result<StartedCore> start_core(const std::filesystem::path& shell_folder) {
  const auto data = services::data_folder();
  // A log that cannot be opened ends the launch before any process exists.
  if (auto opened = services::open_core_log(); !opened) return fail(opened.error());

  auto executable = find_core_executable(shell_folder, build::kProjectFolder);
  if (!executable) return fail(executable.error());
  // Shown as text: bytes that are not UTF-8 become U+FFFD.
  const std::string shown_path = strings::utf8_with_replacement(strings::path_text(*executable));
  services::append_core_log("spawning core: " + shown_path);

  std::string token = make_launch_token();
  auto child = platform::spawn_with_pipes(
      *executable, {"--token-stdin", "--no-open", "--port", "0", "--data-dir", strings::path_text(data)});
  if (!child) return fail("spawn core [" + shown_path + "]: " + child.error());
  return StartedCore{CoreRecord{std::move(child->process), std::move(child->input)}, std::move(child->output),
                     std::move(child->errors), std::move(token)};
}

Status hand_launch_token(StartedCore& core) {
  if (!core.record.input.is_open()) return fail("core stdin unavailable");
  if (!core.output.is_open()) return fail("core stdout unavailable");
  if (!core.errors.is_open()) return fail("core stderr unavailable");
  if (auto sent = core.record.input.write_all(core.token + "\n"); !sent) {
    return fail("send launch token: " + sent.error());
  }
  return {};
}

}  // namespace wrenfold::core
