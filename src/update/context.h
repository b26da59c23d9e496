// Everything an update run and the update commands reach: handed to them by
// the composition root.
#pragma once

#include <functional>
#include <memory>

#include "services/shell_access.h"
#include "update/core_control.h"
#include "lib/threads/task_runner.h"
#include "update/steps.h"
#include "update/state.h"

namespace wrenfold::update {

struct UpdateContext {
  services::ShellAccess& shell;
  CoreControl& core;
  UpdateState& state;
  // The async runtime the update commands run on.
  threads::TaskRunner& tasks;
  // Fresh update steps for each run.
  std::function<std::unique_ptr<UpdateSteps>()> make_steps;
};

}  // namespace wrenfold::update
