// The update run's view of the core supervisor.
#pragma once

#include "core/core_supervisor.h"
#include "update/core_control.h"

namespace wrenfold::app {

class SupervisorCoreControl final : public update::CoreControl {
 public:
  explicit SupervisorCoreControl(core::CoreSupervisor& core) : core_(core) {}

  // Clears the stop request after the stop, as restart_core does, so the relaunched core's output
  // ending is not taken as expected.
  void stop_for_install() override {
    core_.stop_core();
    core_.clear_stop_request();
  }
  Status launch() override { return core_.launch_core(); }
  std::optional<std::string> current_origin() const override { return core_.current_core_origin(); }

 private:
  core::CoreSupervisor& core_;
};

}  // namespace wrenfold::app
