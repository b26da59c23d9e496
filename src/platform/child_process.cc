// What both backends share of a started child process: its ownership.
// Waiting, ending and giving the handle back are each backend's own.
#include <utility>

#include "platform/process.h"

namespace wrenfold::platform {

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      handle_(std::exchange(other.handle_, -1)),
      exit_text_(std::exchange(other.exit_text_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    reset();
    pid_ = std::exchange(other.pid_, 0);
    handle_ = std::exchange(other.handle_, -1);
    exit_text_ = std::exchange(other.exit_text_, std::nullopt);
  }
  return *this;
}

ChildProcess::~ChildProcess() { reset(); }

}  // namespace wrenfold::platform
