// Starting work on a thread of its own that nobody joins, as a value or an
// error: a thread the system refuses (too many threads, no memory for a
// stack) is an ordinary failure of the step that wanted it, never an
// exception that ends the program.
#pragma once

#include <functional>

#include "lib/result.h"

namespace wrenfold::threads {

// How a part starts its detached threads; tests hand in one that fails.
using StartDetached = std::function<Status(std::function<void()> work)>;

// Starts `work` on a new detached thread. Error: the system's text for why
// the thread could not be created, such as "Resource temporarily
// unavailable (os error 11)"; `work` is then destroyed without running.
Status start_detached(std::function<void()> work);

}  // namespace wrenfold::threads
