// The launch token: a fresh secret for every core launch, handed to the
// core on its standard input and added to the reader URL. Never logged.
#pragma once

#include <string>
#include <string_view>

namespace wrenfold::core {

inline constexpr const char* kTokenOmitted = "[launch credential omitted]";

// 32 secure random bytes as 64 lowercase hexadecimal digits.
std::string make_launch_token();

// `text` with every occurrence of `token` (left to right, no overlap)
// replaced by "[launch credential omitted]".
std::string hide_token(std::string_view text, std::string_view token);

}  // namespace wrenfold::core
