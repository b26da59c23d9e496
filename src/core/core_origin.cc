#include "core/core_origin.h"

#include <mutex>

namespace wrenfold::core {
namespace {

std::mutex origin_lock;
std::optional<std::string> origin_value;  // guarded by origin_lock

}  // namespace

void set_current_core_origin(std::string origin) {
  std::lock_guard guard(origin_lock);
  origin_value = std::move(origin);
}

void clear_current_core_origin() {
  std::lock_guard guard(origin_lock);
  origin_value.reset();
}

std::optional<std::string> current_core_origin() {
  std::lock_guard guard(origin_lock);
  return origin_value;
}

}  // namespace wrenfold::core
