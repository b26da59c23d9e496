// One owner for one kernel handle (internal to the Windows backend).
#pragma once

#include <windows.h>

#include <utility>

namespace wrenfold::platform::windows {

// Move-only owner that closes its handle with CloseHandle. Null and INVALID_HANDLE_VALUE are both
// stored as null, so either one counts as no handle and neither is ever closed.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) : handle_(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    // The self-move check keeps a handle from being closed and then kept.
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // The caller becomes the owner, and this object is left empty.
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset(HANDLE handle = nullptr) {
    if (handle_ != nullptr) CloseHandle(handle_);
    handle_ = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

// The HANDLE kept in the portable classes' intptr_t slot (-1: none).
inline HANDLE handle_of(intptr_t slot) { return slot == -1 ? nullptr : reinterpret_cast<HANDLE>(slot); }
// Null and INVALID_HANDLE_VALUE both map to the empty slot, -1.
inline intptr_t slot_of(HANDLE handle) {
  return handle == nullptr || handle == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<intptr_t>(handle);
}

}  // namespace wrenfold::platform::windows
