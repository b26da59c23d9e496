/*
 * Starts a program with all three standard streams on fresh pipes and hands back the process with
 * the shell's ends. The child's ends go into the plan, and the shell's ends are released into
 * WritePipe and ReadPipe.
 */
#include "platform/posix/child_access.h"
#include "platform/posix/spawn_program.h"
#include "platform/process.h"

namespace wrenfold::platform {

Result<SpawnedChild> spawn_with_pipes(const std::filesystem::path& program, const std::vector<std::string>& args) {
  auto input = posix::make_pipe();
  if (!input) return fail(input.error());
  auto output = posix::make_pipe();
  if (!output) return fail(output.error());
  auto errors = posix::make_pipe();
  if (!errors) return fail(errors.error());

  posix::SpawnPlan plan;
  // The child reads from input's read end and writes to the write ends of output and errors. Each
  // shell end is the other end of the same pair.
  plan.stdio = {input->first.get(), output->second.get(), errors->second.get()};
  auto pid = spawn_program(program, args, plan);
  if (!pid) return fail(pid.error());

  // The child's ends close here when the pairs go; the shell keeps its own.
  return SpawnedChild{ChildAccess::adopt(*pid), WritePipe(input->second.release()),
                      ReadPipe(output->first.release()), ReadPipe(errors->first.release())};
}

}  // namespace wrenfold::platform
