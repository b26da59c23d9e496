// How the Linux backend builds and releases ChildProcess objects (internal).
#pragma once

#include <sys/types.h>

#include "platform/process.h"

namespace wrenfold::platform {

struct ChildAccess {
  // Takes ownership of `pid`, a started and not yet reaped child of this
  // process.
  static ChildProcess adopt(pid_t pid);
  // Closes the handle; reaps the child if it has ended, or leaves a thread
  // behind that reaps it when it ends. Never signals it.
  static void release(ChildProcess& child) noexcept;
};

}  // namespace wrenfold::platform
