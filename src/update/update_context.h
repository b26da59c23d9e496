// Everything an update run and the update commands reach: handed to them by
// the composition root.
#pragma once

#include <functional>
#include <memory>

#include "services/shell_access.h"
#include "update/core_control.h"
#include "update/task_runner.h"
#include "update/update_package.h"
#include "update/update_state.h"

namespace wrenfold::update {

struct UpdateContext {
  services::ShellAccess& shell;
  CoreControl& core;
  UpdateState& state;
  // The async runtime the update commands run on.
  TaskRunner& tasks;
  // A fresh update package for each run.
  std::function<std::unique_ptr<UpdatePackage>()> make_package;
};

}  // namespace wrenfold::update
