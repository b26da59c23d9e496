// Where things are: the running executable, the user's folders, the environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace wrenfold::platform {

// Full path of the running executable.
Result<std::filesystem::path> executable_path();

// The program's arguments, its own path first, as UTF-8 (on Windows from the
// wide command line: `argv` there is in the ANSI code page).
std::vector<std::string> program_arguments(int argc, char** argv);

// The raw value of an environment variable, or nothing when it is not set.
// An empty value is a value.
std::optional<std::string> environment_variable(std::string_view name);

// The system's folder for temporary files.
std::filesystem::path temp_folder();

// The per-user folder for application data when the platform has one that
// is not given by LOCALAPPDATA (on Linux: $XDG_DATA_HOME, else
// ~/.local/share). Nothing when it cannot be determined.
std::optional<std::filesystem::path> user_data_folder();

enum class UserFolder { home, documents, downloads, desktop, pictures };

// The user's own folder of this kind. On Linux: the home folder from $HOME
// (else the user database), the others from the XDG user directories
// (~/.config/user-dirs.dirs, as `xdg-user-dir` reads them). Nothing when the
// system names none.
std::optional<std::filesystem::path> user_folder(UserFolder kind);

// Executable file name of a program on this platform ("name" on Linux,
// "name.exe" on Windows).
std::string executable_file_name(std::string_view stem);

}  // namespace wrenfold::platform
