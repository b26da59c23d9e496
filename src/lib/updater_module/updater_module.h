// The updater's module (Linux): the libraries that only an update needs,
// libcurl with its TLS library for http_get and libzip for extract_zip, in
// a shared module of their own that the shell loads the first time an
// update sends a request. What the module exports, and what whoever loads
// it checks before calling into it.
//
// The module exports, with C names, a text naming the build it belongs to
// and a pointer to each of its two operations. The loader reads the text
// first and calls nothing of a module whose text differs from its own
// build's: the two sides share C++ types, so they must come from one build.
#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>

#include "lib/threads/cancel_signal.h"
#include "lib/error.h"
#include "lib/http/http_client.h"
#include "lib/zip/zip_extract.h"

namespace wrenfold::updater_module {

// A null-terminated `const char[]`: the build identity of the module.
inline constexpr const char* kIdentitySymbol = "wrenfold_updater_build_identity";

// A `const HttpGetEntry`: the module's http::http_get.
inline constexpr const char* kHttpGetSymbol = "wrenfold_http_get";
using HttpGetEntry = decltype(&http::http_get);

// A `const ZipExtractEntry`: the module's zip::extract_zip of an open file.
inline constexpr const char* kZipExtractSymbol = "wrenfold_zip_extract";
using ZipExtractEntry = std::expected<void, Error> (*)(std::FILE* archive, const std::filesystem::path& into,
                                                       const zip::ExtractLimits& limits,
                                                       const std::shared_ptr<threads::CancelSignal>& cancel);

}  // namespace wrenfold::updater_module
