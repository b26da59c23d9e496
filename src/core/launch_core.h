// Starting one reader core: the core log opened, the core found and started
// with its arguments, the launch token handed over on its standard input.
#pragma once

#include <filesystem>
#include <string>

#include "core/core_slot.h"
#include "lib/result.h"
#include "platform/process.h"

namespace wrenfold::core {

// A core just started: its record (the caller's to keep where a stop finds
// it, from the moment it exists), its output streams and its token.
struct StartedCore {
  CoreRecord record;
  platform::ReadPipe output;
  platform::ReadPipe errors;
  std::string token;
};

// Opens the core log, finds the core (`shell_folder` first), logs
// "spawning core: {}" and starts it with a fresh launch token. Shows
// nothing. Errors: the log's, "core executable not found …",
// "spawn core [{path}]: {}".
Result<StartedCore> start_core(const std::filesystem::path& shell_folder);

// Checks the started core's three streams and writes its token and a line
// feed to its standard input. Errors: "core stdin unavailable", "core
// stdout unavailable", "core stderr unavailable", "send launch token: {}".
Status hand_launch_token(StartedCore& core);

}  // namespace wrenfold::core
