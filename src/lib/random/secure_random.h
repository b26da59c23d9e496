// Random bytes from a cryptographically secure generator seeded by the
// operating system.
#pragma once

#include <cstdint>
#include <span>

namespace wrenfold::random {

void secure_random_bytes(std::span<std::uint8_t> out);

}  // namespace wrenfold::random
