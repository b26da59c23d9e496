#include <windows.h>
#include <process.h>

#include <cerrno>

#include "platform/system_error.h"
#include "platform/thread.h"
#include "platform/windows/unique_handle.h"

namespace wrenfold::platform {

namespace {

unsigned __stdcall run_work(void* work) {
  (*static_cast<const std::function<void()>*>(work))();
  return 0;
}

}  // namespace

Status run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  if (stack_bytes > 0xFFFFFFFFu) return fail(system_error_text(ERROR_INVALID_PARAMETER));
  // The size is the stack's reservation, not only its first commitment.
  uintptr_t thread = _beginthreadex(nullptr, static_cast<unsigned>(stack_bytes), run_work,
                                    const_cast<std::function<void()>*>(&work), STACK_SIZE_PARAM_IS_A_RESERVATION,
                                    nullptr);
  if (thread == 0) {
    // _beginthreadex reports through errno; the system's code is the better text.
    DWORD error = GetLastError();
    return fail(system_error_text(error != ERROR_SUCCESS ? static_cast<int>(error) : ERROR_NOT_ENOUGH_MEMORY));
  }
  windows::UniqueHandle handle(reinterpret_cast<HANDLE>(thread));
  WaitForSingleObject(handle.get(), INFINITE);
  return {};
}

}  // namespace wrenfold::platform
