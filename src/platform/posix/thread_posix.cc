/*
 * Runs a function on a new thread with a chosen stack size and blocks until it has finished.
 */
#include <pthread.h>

#include "platform/system_error.h"
#include "platform/thread.h"

namespace wrenfold::platform {
namespace {

// Matches the pthread entry signature. The pointer is the caller's function, which stays alive
// because the caller joins before returning.
void* run_work(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return nullptr;
}

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  if (int error = pthread_attr_init(&attributes); error != 0) return fail(system_error_text(error));
  int error = pthread_attr_setstacksize(&attributes, stack_bytes);
  pthread_t thread;
  // The thread is only created when the stack size was accepted. A size below PTHREAD_STACK_MIN
  // fails with EINVAL.
  if (error == 0) error = pthread_create(&thread, &attributes, run_work, const_cast<std::function<void()>*>(&work));
  // Destroying the attributes does not affect a thread already created.
  pthread_attr_destroy(&attributes);
  if (error != 0) return fail(system_error_text(error));
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace wrenfold::platform
