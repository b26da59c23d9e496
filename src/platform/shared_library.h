// A shared library loaded while the program runs, by its absolute path
// (dlopen; on Windows LoadLibraryExW).
#pragma once

#include <filesystem>
#include <string>

#include "lib/result.h"

namespace wrenfold::platform {

// One loaded library. Move-only; the handle is given back when the object
// goes. The library's code stays mapped after that, for the life of the
// process: threads and callbacks it started may outlive the handle.
class SharedLibrary {
 public:
  // Loads the library at `path`, binding all its symbols now, so that a
  // missing one fails here rather than at a call. The library's symbols are
  // not made available to other libraries. `path` must be absolute: a bare
  // name would be searched for along the library path. Errors: the loader's
  // text.
  static Result<SharedLibrary> load(const std::filesystem::path& path);

  SharedLibrary(SharedLibrary&& other) noexcept;
  SharedLibrary& operator=(SharedLibrary&& other) noexcept;
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;
  ~SharedLibrary();

  // The address of the symbol the library exports as `name`. Error: the
  // loader's text (no such symbol).
  Result<const void*> symbol(const std::string& name) const;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void reset();

  void* handle_ = nullptr;
};

}  // namespace wrenfold::platform
