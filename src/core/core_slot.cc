#include "core/core_slot.h"

#include <mutex>
#include <utility>

namespace wrenfold::core {
namespace {

std::mutex slot_lock;
std::optional<CoreRecord> slot;  // guarded by slot_lock

}  // namespace

void put_core_record(CoreRecord record) {
  std::optional<CoreRecord> previous;
  {
    std::lock_guard guard(slot_lock);
    previous = std::exchange(slot, std::move(record));
  }
  // `previous` closes its handles here, outside the lock.
}

std::optional<CoreRecord> take_core_record() {
  std::lock_guard guard(slot_lock);
  return std::exchange(slot, std::nullopt);
}

}  // namespace wrenfold::core
