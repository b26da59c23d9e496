// The HTTP client of the update runs, loaded from its module the first time
// one of them sends a request: until an update runs, the UI process maps
// neither libcurl nor its TLS library.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "lib/error.h"
#include "lib/http_client.h"
#include "lib/http_module.h"
#include "platform/shared_library.h"

namespace wrenfold::app {

class HttpClientLoader {
 public:
  // `module` is the module's file, by an absolute path derived from the
  // running program's own location (never from the environment or the
  // working folder); `identity` is this build's identity, which the
  // module's must equal.
  HttpClientLoader(std::filesystem::path module, std::string identity)
      : module_(std::move(module)), identity_(std::move(identity)) {}
  HttpClientLoader(const HttpClientLoader&) = delete;
  HttpClientLoader& operator=(const HttpClientLoader&) = delete;

  // http_get through the module. The first call, on whichever thread makes
  // it, loads the module; the program loads it at most once. When it is
  // missing or belongs to another build, that call and every later one fail
  // with kind failed and a text saying why; nothing of a refused module is
  // called.
  Outcome<http::HttpResponse> get(const std::string& url, const http::HttpOptions& options,
                                  const std::shared_ptr<threads::CancelSignal>& cancel,
                                  std::function<http::Step(std::string_view chunk)> on_chunk,
                                  std::function<http::Step(const http::HttpResponse& head)> on_headers,
                                  std::uint64_t max_body);

  // get() as the operation the update client is handed. The loader must
  // outlive it.
  http::GetFunction function();

 private:
  // Loads and checks the module; sets entry_ or problem_.
  void load();

  const std::filesystem::path module_;
  const std::string identity_;
  std::once_flag loaded_;
  // Set once, inside the call_once of load(); read only after it.
  std::optional<platform::SharedLibrary> library_;
  http::GetEntry entry_ = nullptr;
  std::string problem_;
};

}  // namespace wrenfold::app
