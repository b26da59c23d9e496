// What both backends share of a loaded library: its ownership. Loading,
// symbols and giving the handle back are each backend's own.
#include "platform/shared_library.h"

#include <utility>

namespace wrenfold::platform {

SharedLibrary::SharedLibrary(SharedLibrary&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
  if (this != &other) {
    reset();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

SharedLibrary::~SharedLibrary() { reset(); }

}  // namespace wrenfold::platform
