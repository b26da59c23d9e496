// The pipe ends the shell owns; the reads and writes are the backend's
// (platform/handle_io.h), waiting for data too (pipe_wait_*).
#include <utility>

#include "platform/handle_io.h"
#include "platform/process.h"

namespace wrenfold::platform {
namespace {

// -1 marks an empty slot. Exchanging before closing leaves the slot at -1, so a second close or
// the destructor never closes the same handle twice.
void close_slot(intptr_t& slot) {
  if (slot != -1) close_handle(std::exchange(slot, -1));
}

}  // namespace

ReadPipe::ReadPipe(ReadPipe&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

// The current handle is closed before the other one is taken, so it does not leak. The self-check
// keeps a self-move from closing the handle it would then keep.
ReadPipe& ReadPipe::operator=(ReadPipe&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

ReadPipe::~ReadPipe() { close(); }

Result<std::size_t> ReadPipe::read(std::span<char> buffer) {
  if (!is_open()) return fail(not_open_text());
  // An empty buffer gives 0 without touching the handle.
  if (buffer.empty()) return std::size_t{0};
  return read_some_from_handle(handle_, buffer);
}

void ReadPipe::close() { close_slot(handle_); }

WritePipe::WritePipe(WritePipe&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

WritePipe& WritePipe::operator=(WritePipe&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

WritePipe::~WritePipe() { close(); }

Status WritePipe::write_all(std::string_view data) {
  if (!is_open()) return fail(not_open_text());
  // Sink::pipe makes the POSIX backend block SIGPIPE around the write, so a vanished reader yields
  // an error instead of ending the process.
  return write_all_to_handle(handle_, data, Sink::pipe);
}

void WritePipe::close() { close_slot(handle_); }

}  // namespace wrenfold::platform
