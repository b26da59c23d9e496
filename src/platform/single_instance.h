// One running instance per user, keyed by the application identifier.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/instance_message_codec.h"
#include "lib/result.h"

namespace wrenfold::platform {

// Held by the running instance for its whole life; listens for later starts.
class SingleInstanceGuard {
 public:
  virtual ~SingleInstanceGuard() = default;
};

// Either makes this process the running instance (returns a guard that
// calls `on_second_start`, on a thread of its own, each time a later start
// is turned away) or hands `self` to the running instance and returns
// nullptr: the caller then ends with exit code 0. Only peers of the same
// user are listened to.
Result<std::unique_ptr<SingleInstanceGuard>> claim_single_instance(
    const std::string& app_id, const InstanceMessage& self,
    std::function<void(const InstanceMessage&)> on_second_start);

}  // namespace wrenfold::platform
