// Value-or-error-text types shared by every module.
#pragma once

#include <expected>
#include <string>

namespace wrenfold {

// A value, or one error text. Failures never cross a module as exceptions.
template <class T>
using Result = std::expected<T, std::string>;

// Success with no value, or one error text.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace wrenfold
