#include <sys/stat.h>

#include "platform/posix/child_access.h"
#include "platform/posix/spawn_program.h"
#include "platform/process.h"
#include "platform/system_error.h"
#include "lib/strings/windows_command_line.h"

namespace wrenfold::platform {

Status start_detached(const std::filesystem::path& program, std::string_view parameters) {
  struct stat info {};
  if (::stat(program.c_str(), &info) != 0) return fail(last_system_error_text());
  if (S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR) == 0) {
    if (::chmod(program.c_str(), (info.st_mode & 07777) | S_IXUSR) != 0) return fail(last_system_error_text());
  }

  // The program is executed directly: the parameters become its arguments
  // and no command interpreter ever sees them.
  posix::SpawnPlan plan;
  plan.new_session = true;  // standard streams on /dev/null
  auto pid = spawn_program(program, strings::split_windows_command_line(parameters), plan);
  if (!pid) return fail(pid.error());
  // Nobody waits for it: letting go of it leaves it running, and it is
  // reaped once it ends.
  ChildProcess released = ChildAccess::adopt(*pid);
  return {};
}

}  // namespace wrenfold::platform
