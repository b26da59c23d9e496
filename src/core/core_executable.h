// Where the reader core program is found.
#pragma once

#include <filesystem>
#include <string>

#include "lib/result.h"

namespace wrenfold::core {

// The platform's file name of the core ("wrenfold-reader-core" on Linux,
// "wrenfold-reader-core.exe" on Windows).
std::string core_file_name();

// <shell folder>/core/<core file>, taken when it is a regular file; else
// <project folder>/../../tools/packaging/dist/wrenfold-reader-core/<core
// file> (not resolved), taken when it is a regular file. `shell_folder` is
// empty when unknown. Error: the not-found message.
Result<std::filesystem::path> find_core_executable(const std::filesystem::path& shell_folder,
                                                   const std::filesystem::path& project_folder);

}  // namespace wrenfold::core
