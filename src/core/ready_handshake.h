// The READY handshake: the line in which a freshly started core announces
// the address of its page, and the reader URL built from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace wrenfold::core {

inline constexpr const char* kInvalidReadyAddress = "invalid core READY address";
inline constexpr const char* kUnexpectedReadyAddress = "unexpected core READY address";

// The address of a READY line ("READY " then the address, trimmed), or
// nothing when `stripped_line` is no READY line.
std::optional<std::string_view> ready_address(std::string_view stripped_line);

struct ReaderUrl {
  std::string url;     // http://127.0.0.1:PORT/?token=TOKEN
  std::string origin;  // http://127.0.0.1:PORT
};

// Accepts only http://127.0.0.1:PORT/ (any spelling the URL parser turns
// into that; explicit non-default port, no credentials, path "/"), drops
// query and fragment and adds the token pair.
Result<ReaderUrl> build_reader_url(std::string_view address, std::string_view token);

}  // namespace wrenfold::core
