// The record the core slot keeps of the running reader core: its process
// and the write end of its standard input, from launch until stop.
#pragma once

#include "platform/process.h"

namespace wrenfold::core {

struct CoreRecord {
  platform::ChildProcess process;
  platform::WritePipe input;
};

}  // namespace wrenfold::core
