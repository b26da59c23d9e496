// The exports of the HTTP client's module: only these two symbols are
// visible outside it (the module is built with hidden visibility and keeps
// the symbols of the libraries it links to itself).
#include "lib/http_module.h"

#ifndef WRENFOLD_BUILD_IDENTITY
#error "the HTTP client's module is compiled with its build's identity (WRENFOLD_BUILD_IDENTITY)"
#endif

extern "C" __attribute__((visibility("default"))) const char wrenfold_http_build_identity[] = WRENFOLD_BUILD_IDENTITY;

extern "C" __attribute__((visibility("default"))) const wrenfold::http::GetEntry wrenfold_http_get =
    &wrenfold::http::http_get;
