// Running work on a thread with a chosen stack size.
#pragma once

#include <cstddef>
#include <functional>

#include "lib/result.h"

namespace wrenfold::platform {

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for
// it. Error: the thread could not be created.
Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace wrenfold::platform
