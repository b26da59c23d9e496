// The append-only file's ownership and plain writes; opening it and the
// gathering write are the backend's (file_*).
#include <utility>

#include "platform/file.h"
#include "platform/handle_io.h"

namespace wrenfold::platform {

AppendFile AppendFile::adopt(intptr_t handle) {
  AppendFile file;
  file.handle_ = handle;
  return file;
}

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

AppendFile::~AppendFile() { close(); }

bool AppendFile::is_open() const { return handle_ != -1; }

Status AppendFile::write_all(std::string_view data) {
  if (!is_open()) return fail(not_open_text());
  return write_all_to_handle(handle_, data, Sink::file);
}

void AppendFile::close() {
  if (handle_ != -1) close_handle(std::exchange(handle_, -1));
}

}  // namespace wrenfold::platform
