# Cross build for 64-bit Windows with Debian's MinGW-w64 GCC (POSIX threads),
# linked statically so that the programs need system DLLs only.
#
# WRENFOLD_WINDOWS_PREFIX (cache variable or environment): a ;-list of
# folders holding cross-built libraries (tools/install-windows-deps.sh
# prints it). They are searched for libraries, headers, CMake packages and
# pkg-config files; the host's are not.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(WRENFOLD_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${WRENFOLD_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${WRENFOLD_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${WRENFOLD_MINGW}-windres)
set(CMAKE_AR ${WRENFOLD_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${WRENFOLD_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_CXX_STANDARD 23 CACHE STRING "")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
# Windows 10 and later.
set(CMAKE_C_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE")
set(CMAKE_CXX_FLAGS_INIT "-D_WIN32_WINNT=0x0A00 -DWINVER=0x0A00 -DUNICODE -D_UNICODE")

if(NOT WRENFOLD_WINDOWS_PREFIX AND DEFINED ENV{WRENFOLD_WINDOWS_PREFIX})
  set(WRENFOLD_WINDOWS_PREFIX "$ENV{WRENFOLD_WINDOWS_PREFIX}")
endif()
# try_compile projects read this file again; hand the list on to them.
set(ENV{WRENFOLD_WINDOWS_PREFIX} "${WRENFOLD_WINDOWS_PREFIX}")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WRENFOLD_WINDOWS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${WRENFOLD_MINGW} ${WRENFOLD_WINDOWS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static archives before import libraries.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a .lib .dll.a)

set(pkg_dirs /usr/${WRENFOLD_MINGW}/lib/pkgconfig)
foreach(prefix IN LISTS WRENFOLD_WINDOWS_PREFIX)
  list(APPEND pkg_dirs ${prefix}/lib/pkgconfig)
endforeach()
string(REPLACE ";" ":" pkg_dirs "${pkg_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${pkg_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
