#include "lib/random/secure_random.h"

#include <cstdlib>

#include <sodium.h>

namespace wrenfold::random {

void secure_random_bytes(std::span<std::uint8_t> out) {
  // sodium_init seeds from the operating system; without it there is no
  // trustworthy generator, so going on would be wrong.
  if (sodium_init() < 0) std::abort();
  randombytes_buf(out.data(), out.size());
}

}  // namespace wrenfold::random
