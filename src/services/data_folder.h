// The per-user data folder and the core log's place in it.
#pragma once

#include <filesystem>

namespace wrenfold::services {

inline constexpr const char* kDataFolderName = "WrenfoldReaderDesktopSpike";

// LOCALAPPDATA taken verbatim (an empty value counts) joined with the folder
// name; without it the platform's per-user data folder, and only when
// neither can be had, the temporary folder. Not created here.
std::filesystem::path data_folder();

// data folder / logs
std::filesystem::path core_log_folder();

// data folder / logs / core.log
std::filesystem::path core_log_path();

}  // namespace wrenfold::services
