// How the Linux backend builds and releases ChildProcess objects (internal).
#pragma once

#include <sys/types.h>

#include "platform/process.h"

namespace wrenfold::platform {

struct ChildAccess {
  // Takes ownership of `pid`, a started and not yet reaped child of this
  // process.
  static ChildProcess adopt(pid_t pid);
};

}  // namespace wrenfold::platform
