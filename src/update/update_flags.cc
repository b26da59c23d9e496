/*
 * Each flag is a function-local static, created on first call and shared process-wide.
 */
#include "update/update_flags.h"

namespace wrenfold::update {

std::atomic<bool>& update_running() {
  static std::atomic<bool> flag{false};
  return flag;
}

std::atomic<bool>& update_installing() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace wrenfold::update
