// What the stdout pump needs when a test or benchmark runs it on its own: a
// core log in a temporary data folder, a stand-in window shell behind open
// window access, the core origin and a stop flag. Sets LOCALAPPDATA for
// the process.
#pragma once

#include <stdlib.h>

#include <atomic>

#include "core/output_pump.h"
#include "services/core_log.h"
#include "services/shell_access.h"
#include "support/fake_shell.h"
#include "support/temp_folder.h"

namespace wrenfold::testing {

struct PumpRig {
  PumpRig() {
    ::setenv("LOCALAPPDATA", home.path().c_str(), 1);
    log_open = services::open_core_log().has_value();
    access.open(fake);
  }

  TempFolder home;
  bool log_open = false;
  FakeShell fake;
  services::ShellAccess access;
  core::CoreOrigin origin;
  std::atomic<bool> stop_requested{false};
  const core::PumpContext context{access, origin, stop_requested, [] { return false; }};
};

}  // namespace wrenfold::testing
