// Files the shell writes: append-only logs and owner-only folders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "lib/result.h"

namespace wrenfold::platform {

// A file opened for appending; every write lands at the current end.
// Owns its handle; closes it when destroyed. Not inheritable by children.
class AppendFile {
 public:
  // Opens (creating owner-only when missing) `path` for appending. Other
  // processes may read, write, rename and delete it meanwhile.
  // Error: the system's error text.
  static Result<AppendFile> open(const std::filesystem::path& path);

  AppendFile() = default;
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  bool is_open() const;
  // Writes all of `data`, continuing short and interrupted writes.
  Status write_all(std::string_view data);
  void close();

 private:
  intptr_t handle_ = -1;
};

// Creates `path` and every missing parent. Folders this call creates are
// owner-only. Error: the system's error text.
Status create_folders(const std::filesystem::path& path);

// Size of the file at `path`, by path; nothing when it cannot be queried.
std::optional<std::uint64_t> file_size(const std::filesystem::path& path);

// Renames `from` to `to`, replacing `to`. False on failure.
bool rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace wrenfold::platform
