// Starting a program with chosen standard streams (internal to the Linux
// backend).
#pragma once

#include <sys/types.h>

#include <array>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/posix/unique_fd.h"
#include "lib/result.h"

namespace wrenfold::platform::posix {

struct SpawnPlan {
  // Descriptors that become the child's standard input, output and error;
  // -1 connects that stream to /dev/null.
  std::array<int, 3> stdio{-1, -1, -1};
  // Starts the child in a session of its own.
  bool new_session = false;
};

// Starts `program` with argv[0] = the program path followed by `args`, the
// current environment and working folder, the standard streams of `plan`
// and no other descriptor, an empty signal mask and SIGPIPE at its default.
// Returns once the program has been executed; when execution fails, the
// system's error text for the reason (missing file, no permission, not an
// executable format, ...).
Result<pid_t> spawn_program(const std::filesystem::path& program, const std::vector<std::string>& args,
                            const SpawnPlan& plan);

// A new pipe whose two ends are close-on-exec and above the standard
// stream numbers, so that they can be placed on 0, 1 and 2 in a child even
// when this process runs with some of those closed.
// Error: the system's error text.
Result<std::pair<UniqueFd, UniqueFd>> make_pipe();

}  // namespace wrenfold::platform::posix
