#include "core/core_flags.h"

namespace wrenfold::core {

std::atomic<bool>& stop_requested() {
  // A function-local static, created on first call and shared by every caller.
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace wrenfold::core
