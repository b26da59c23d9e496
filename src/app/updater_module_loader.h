// The libraries that only an update needs (the HTTP client and the ZIP
// reader), loaded from the updater's module the first time an update sends
// a request: until an update runs, the UI process maps neither libcurl, its
// TLS library, nor libzip.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "lib/error.h"
#include "lib/http/http_client.h"
#include "lib/updater_module/updater_module.h"
#include "lib/zip/zip_extract.h"
#include "platform/shared_library.h"

namespace wrenfold::app {

class UpdaterModuleLoader {
 public:
  // `module` is the module's file, by an absolute path derived from the
  // running program's own location (never from the environment or the
  // working folder); `identity` is this build's identity, which the
  // module's must equal.
  UpdaterModuleLoader(std::filesystem::path module, std::string identity)
      : module_(std::move(module)), identity_(std::move(identity)) {}
  UpdaterModuleLoader(const UpdaterModuleLoader&) = delete;
  UpdaterModuleLoader& operator=(const UpdaterModuleLoader&) = delete;

  // http::http_get and zip::extract_zip through the module, as the update
  // client is handed them. The first call of either, on whichever thread
  // makes it, loads the module; the program loads it at most once. When it
  // is missing or belongs to another build, that call and every later one
  // fail with kind failed and a text saying why (an archive handed to the
  // unpacking is closed); nothing of a refused module is called. The loader
  // must outlive the operations.
  http::GetFunction http_get();
  zip::ExtractFunction zip_extract();

 private:
  // Loads and checks the module once; false when it cannot be used
  // (problem_ says why).
  bool loaded();
  void load();

  const std::filesystem::path module_;
  const std::string identity_;
  std::once_flag once_;
  // Set inside the call_once of load(); read only after it.
  std::optional<platform::SharedLibrary> library_;
  updater_module::HttpGetEntry http_get_ = nullptr;
  updater_module::ZipExtractEntry zip_extract_ = nullptr;
  std::string problem_;
};

}  // namespace wrenfold::app
