#include <dlfcn.h>

#include <utility>

#include "lib/strings/path_text.h"
#include "platform/shared_library.h"

namespace wrenfold::platform {
namespace {

// The loader's text for the call that just failed on this thread.
std::string loader_error(std::string_view fallback) {
  const char* text = ::dlerror();
  return text != nullptr ? std::string(text) : std::string(fallback);
}

}  // namespace

Result<SharedLibrary> SharedLibrary::load(const std::filesystem::path& path) {
  if (!path.is_absolute()) return fail("refused to load " + strings::path_text(path) + ": not an absolute path");
  (void)::dlerror();
  // RTLD_NODELETE: closing the handle never unmaps code that a thread or a
  // callback of the library may still run.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) return fail(loader_error("cannot load " + strings::path_text(path)));
  return SharedLibrary(handle);
}

void SharedLibrary::reset() {
  if (handle_ != nullptr) ::dlclose(std::exchange(handle_, nullptr));
}

Result<const void*> SharedLibrary::symbol(const std::string& name) const {
  (void)::dlerror();
  void* address = ::dlsym(handle_, name.c_str());
  // A symbol may lie at address 0 only in theory; dlerror tells.
  if (address == nullptr) {
    if (const char* text = ::dlerror()) return fail(text);
    return fail("the symbol " + name + " has no address");
  }
  return static_cast<const void*>(address);
}

}  // namespace wrenfold::platform
