// How the Windows backend builds ChildProcess objects (internal).
#pragma once

#include <windows.h>

#include "platform/process.h"

namespace wrenfold::platform {

struct ChildAccess {
  // Takes ownership of `process`, the handle of a started process.
  static ChildProcess adopt(HANDLE process, DWORD pid);
};

}  // namespace wrenfold::platform
