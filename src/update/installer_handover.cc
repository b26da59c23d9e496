/*
 * Implements the real hand-over: a detached start, then an immediate process exit.
 */
#include "update/installer_handover.h"

#include <cstdio>
#include <cstdlib>

#include "platform/process.h"

namespace wrenfold::update {

Status ProcessHandover::start(const std::filesystem::path& program, std::string_view parameters) {
  return platform::start_detached(program, parameters);
}

void ProcessHandover::end_process() { end_process_after_handover(); }

void end_process_after_handover() {
  // std::_Exit does not flush, so buffered C output is written out first.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace wrenfold::update
