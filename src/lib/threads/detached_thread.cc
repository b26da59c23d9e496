/*
 * Wraps thread creation and turns the std::system_error it throws, when the system refuses a
 * thread, into a failed Status.
 */
#include "lib/threads/detached_thread.h"

#include <string>
#include <system_error>
#include <thread>

namespace wrenfold::threads {

Status start_detached(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
  } catch (const std::system_error& error) {
    // The system's message text followed by the numeric error code.
    return fail(error.code().message() + " (os error " + std::to_string(error.code().value()) + ")");
  }
  return {};
}

}  // namespace wrenfold::threads
