/*
 * Holds an optional origin behind a mutex; get returns a copy, so a caller's value cannot change
 * under it.
 */
#include "core/core_origin.h"

namespace wrenfold::core {

void CoreOrigin::set(std::string origin) {
  std::lock_guard guard(lock_);
  value_ = std::move(origin);
}

void CoreOrigin::clear() {
  std::lock_guard guard(lock_);
  value_.reset();
}

std::optional<std::string> CoreOrigin::get() const {
  std::lock_guard guard(lock_);
  return value_;
}

}  // namespace wrenfold::core
