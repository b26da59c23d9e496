// The HTTP client as a module of its own (Linux): what it exports, and what
// whoever loads it checks before calling into it.
//
// The module holds http_get and what it needs (libcurl and its TLS
// library). It exports two symbols with C names: a text naming the build it
// belongs to, and a pointer to its http_get. The loader reads the text
// first and calls nothing of a module whose text differs from its own
// build's: the two sides share C++ types, so they must come from one build.
#pragma once

#include "lib/http_client.h"

namespace wrenfold::http {

// A null-terminated `const char[]`: the build identity of the module.
inline constexpr const char* kModuleIdentitySymbol = "wrenfold_http_build_identity";

// A `const GetEntry`: the module's http_get.
inline constexpr const char* kModuleGetSymbol = "wrenfold_http_get";

using GetEntry = decltype(&http_get);

}  // namespace wrenfold::http
