// The exports of the updater's module: only these three symbols are
// visible outside it (the module is built with hidden visibility and keeps
// the symbols of the libraries it links to itself).
#include "lib/updater_module/updater_module.h"

#ifndef WRENFOLD_BUILD_IDENTITY
#error "the updater's module is compiled with its build's identity (WRENFOLD_BUILD_IDENTITY)"
#endif

extern "C" __attribute__((visibility("default"))) const char wrenfold_updater_build_identity[] =
    WRENFOLD_BUILD_IDENTITY;

extern "C" __attribute__((visibility("default"))) const wrenfold::updater_module::HttpGetEntry wrenfold_http_get =
    &wrenfold::http::http_get;

extern "C" __attribute__((visibility("default"))) const wrenfold::updater_module::ZipExtractEntry
    wrenfold_zip_extract = &wrenfold::zip::extract_zip;
