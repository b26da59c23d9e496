// The core slot: the running reader core's process and the write end of its
// standard input, from launch until stop.
#pragma once

#include <optional>

#include "platform/process.h"

namespace wrenfold::core {

struct CoreRecord {
  platform::ChildProcess process;
  platform::WritePipe input;
};

// Puts `record` in the slot. A record held before is dropped: its handles
// are closed (which closes that core's input, its request to stop), but
// that process is neither waited for nor terminated.
void put_core_record(CoreRecord record);

// Takes the record out; the slot is empty afterwards.
std::optional<CoreRecord> take_core_record();

}  // namespace wrenfold::core
