#include "platform/handle_io.h"

namespace wrenfold::platform::handle_io {

Status write_all(intptr_t handle, std::string_view data, Sink sink) {
  while (!data.empty()) {
    auto written = write_some(handle, data, sink);
    if (!written) return fail(written.error());
    if (*written == 0) return fail("write made no progress");
    data.remove_prefix(*written);
  }
  return {};
}

}  // namespace wrenfold::platform::handle_io
