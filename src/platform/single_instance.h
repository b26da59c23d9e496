// One running instance per user, keyed by the application identifier.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/instance/instance_message_codec.h"
#include "lib/result.h"

namespace wrenfold::platform {

// Held by the running instance for its whole life; listens for later starts.
class SingleInstanceGuard {
 public:
  virtual ~SingleInstanceGuard() = default;
};

// Time and size limits of the hand-over; tests pass shorter ones.
struct SingleInstanceLimits {
  // How long the running instance gives one peer to send its whole message.
  std::chrono::milliseconds peer_send{2000};
  // How long a later start waits, in all, for the running instance to take
  // its message (including the wait for the claim lock and the connection).
  std::chrono::milliseconds answer{10000};
  // How many unfinished peers the running instance holds at once; beyond
  // that the one waiting longest is dropped.
  std::size_t max_pending_peers = 32;
};

// Either makes this process the running instance (returns a guard that
// calls `on_second_start`, on a thread of its own, each time a later start
// is turned away) or hands `self` to the running instance and returns
// nullptr: the caller then ends with exit code 0. Only peers of the same
// user are listened to; peers are served side by side, so silent or slow
// ones delay nobody. `on_second_start` must not block for long: it runs on
// the thread that serves the peers.
//
// Never fails open: an error (for example, a running instance that does not
// take the message within `limits.answer`) means the caller must not run as
// a second instance.
Result<std::unique_ptr<SingleInstanceGuard>> claim_single_instance(
    const std::string& app_id, const instance::InstanceMessage& self,
    std::function<void(const instance::InstanceMessage&)> on_second_start, const SingleInstanceLimits& limits = {});

}  // namespace wrenfold::platform
