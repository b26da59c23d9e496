/*
 * Calls write_some_to_handle on the rest of the bytes until none are left, and fails on a write of
 * zero bytes so the loop cannot spin forever.
 */
#include "platform/handle_io.h"

namespace wrenfold::platform {

Status write_all_to_handle(intptr_t handle, std::string_view data, Sink sink) {
  while (!data.empty()) {
    auto written = write_some_to_handle(handle, data, sink);
    if (!written) return fail(written.error());
    if (*written == 0) return fail("write made no progress");
    data.remove_prefix(*written);
  }
  return {};
}

}  // namespace wrenfold::platform
