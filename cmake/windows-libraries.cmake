# The libraries of the Windows cross build, as the Linux build names them:
# cross-built static libraries found through pkg-config in the prefixes of
# WRENFOLD_WINDOWS_PREFIX (see cmake/mingw-w64-x86_64.cmake), and the
# header-only ones by their headers.

# PkgConfig::<name> from the static link line of pkg-config module <module>.
function(wrenfold_static_package name module)
  pkg_check_modules(${name} REQUIRED ${module})
  add_library(PkgConfig::${name} INTERFACE IMPORTED GLOBAL)
  target_include_directories(PkgConfig::${name} INTERFACE ${${name}_STATIC_INCLUDE_DIRS})
  target_compile_options(PkgConfig::${name} INTERFACE ${${name}_STATIC_CFLAGS_OTHER})
  target_link_libraries(PkgConfig::${name} INTERFACE ${${name}_STATIC_LDFLAGS})
  target_compile_definitions(PkgConfig::${name} INTERFACE ${ARGN})
endfunction()

wrenfold_static_package(SODIUM libsodium SODIUM_STATIC)
wrenfold_static_package(CURL libcurl CURL_STATICLIB)
wrenfold_static_package(LIBZIP libzip ZIP_STATIC)
wrenfold_static_package(IDN2 libidn2 IDN2_STATIC)

find_path(WRENFOLD_JSON_INCLUDE nlohmann/json.hpp REQUIRED)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED GLOBAL)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${WRENFOLD_JSON_INCLUDE})

# HTTP servers of the demo reader core and of the tests: the header-only
# form of cpp-httplib over Winsock.
find_path(WRENFOLD_HTTPLIB_INCLUDE httplib.h REQUIRED)
add_library(PkgConfig::CPP_HTTPLIB INTERFACE IMPORTED GLOBAL)
target_include_directories(PkgConfig::CPP_HTTPLIB INTERFACE ${WRENFOLD_HTTPLIB_INCLUDE})
target_link_libraries(PkgConfig::CPP_HTTPLIB INTERFACE ws2_32 crypt32)

# Windows programs run under Wine, in the prefix the build names.
set(WRENFOLD_WINEPREFIX "${CMAKE_BINARY_DIR}/wine-prefix" CACHE PATH "Wine prefix the tests run in")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/tools/wine-run.sh ${WRENFOLD_WINEPREFIX})

# Test discovery runs the test programs under Wine: do it when the tests
# run, not after every link.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
set(WRENFOLD_TEST_DISCOVERY_TIMEOUT 300)
