#include <windows.h>

#include <utility>

#include "lib/strings/path_text.h"
#include "platform/shared_library.h"
#include "platform/system_error.h"

namespace wrenfold::platform {

Result<SharedLibrary> SharedLibrary::load(const std::filesystem::path& path) {
  if (!path.is_absolute()) return fail("refused to load " + strings::path_text(path) + ": not an absolute path");
  // The library's own dependencies are looked for in its folder first.
  HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) return fail(strings::path_text(path) + ": " + last_system_error_text());
  // Pinned: giving the handle back never unmaps code that a thread or a
  // callback of the library may still run.
  HMODULE pinned = nullptr;
  (void)::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                             reinterpret_cast<LPCWSTR>(module), &pinned);
  return SharedLibrary(module);
}

void SharedLibrary::reset() {
  if (handle_ != nullptr) ::FreeLibrary(static_cast<HMODULE>(std::exchange(handle_, nullptr)));
}

Result<const void*> SharedLibrary::symbol(const std::string& name) const {
  FARPROC address = ::GetProcAddress(static_cast<HMODULE>(handle_), name.c_str());
  if (address == nullptr) return fail(name + ": " + last_system_error_text());
  return reinterpret_cast<const void*>(address);
}

}  // namespace wrenfold::platform
