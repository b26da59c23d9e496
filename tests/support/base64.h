// Standard base64 (with padding) for tests that build signature and key
// texts by hand.
#pragma once

#include <string>
#include <string_view>

namespace wrenfold::testing {

std::string to_base64(std::string_view bytes);
// The decoded bytes; empty when `b64` is not valid base64.
std::string from_base64(std::string_view b64);

}  // namespace wrenfold::testing
