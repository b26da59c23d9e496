// The calls on an open file or pipe handle that each backend makes its own
// way (read, write, close). The owners of such handles (`ReadPipe`,
// `WritePipe` in platform/process.h, `AppendFile` in platform/file.h) are
// written once over them; a backend supplies these in its handle_io file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace wrenfold::platform {

// What a handle leads to: a write to a pipe whose reader is gone fails with
// the system's error instead of ending the process.
enum class Sink { file, pipe };

// One read of at most buffer.size() bytes: the bytes read, 0 at the end of
// the stream (also when a pipe's writer is gone). Interrupted reads are
// repeated. Error: the system's error text.
Result<std::size_t> read_some_from_handle(intptr_t handle, std::span<char> buffer);

// One write of `data` or its first part: the bytes written. Interrupted
// writes are repeated. Error: the system's error text.
Result<std::size_t> write_some_to_handle(intptr_t handle, std::string_view data, Sink sink);

// Closes `handle`.
void close_handle(intptr_t handle);

// The system's error text for a handle that is not open.
std::string not_open_text();

// Writes all of `data` one write_some_to_handle after the other. Errors:
// the system's error text, "write made no progress".
Status write_all_to_handle(intptr_t handle, std::string_view data, Sink sink);

}  // namespace wrenfold::platform
