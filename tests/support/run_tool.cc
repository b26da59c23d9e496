/*
 * Runs a tool directly with posix_spawn, without a shell, so each argument reaches it exactly as
 * given. The child gets /dev/null for input and output and error_log for its error stream. The
 * caller then waits for it and turns a failed start, a non-zero exit or death by a signal into an
 * error that carries the log's text.
 */
#include "support/run_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include "support/temp_folder.h"

extern char** environ;

namespace wrenfold::testing {

Status run_tool(const std::vector<std::string>& argv, const std::filesystem::path& error_log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Truncated on every run, so the error text returned below comes from this run only.
  posix_spawn_file_actions_addopen(&actions, 2, error_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so argv[0] must be a path to the program, not a bare name.
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(argv[0] + ": cannot start (errno " + std::to_string(rc) + ")");
  int status = 0;
  // Retries only when the wait is interrupted by a signal; any other wait error leaves status at
  // 0.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail(argv[0] + " failed: " + read_file(error_log));
  return {};
}

}  // namespace wrenfold::testing
