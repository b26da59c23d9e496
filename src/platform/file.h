// Files the shell writes: append-only logs and owner-only folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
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
  // Writes the pieces one after the other as one write where the system
  // allows (a gathering write), continuing short and interrupted writes.
  Status write_all(std::span<const std::string_view> pieces);
  // Returns once what was written is on the disk (fsync, FlushFileBuffers).
  Status sync();
  void close();

 private:
  friend Result<AppendFile> open_private_file(const std::filesystem::path& path, bool keep);
  static AppendFile adopt(intptr_t handle);

  intptr_t handle_ = -1;
};

// Creates the folder `path` owner-only, only when nothing is there yet:
// true when made, false when the name is taken (by anything). Error: the
// system's error text.
Result<bool> create_private_folder(const std::filesystem::path& path);

// True when `path` itself (not a link to it) is a folder owned by this
// process's user that no one else may enter or change.
bool is_private_folder(const std::filesystem::path& path);

// Opens `path` (not through a link) for writing, owner-only; creates it
// when missing. With `keep` false an existing file is emptied first.
// Error: the system's error text.
Result<AppendFile> open_private_file(const std::filesystem::path& path, bool keep);

// Opens `path` for reading as a C stream whose name may be removed while
// it is open (the bytes stay readable until it is closed). Nothing on
// failure.
std::FILE* open_for_reading_removable(const std::filesystem::path& path);

// A file mapped read-only into memory; the mapping is released when the
// object goes away. Move-only.
class MappedFile {
 public:
  // Maps the whole of `path`. Error: the system's error text.
  static Result<MappedFile> open(const std::filesystem::path& path);

  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Creates `path` and every missing parent. Folders this call creates are
// owner-only. Error: the system's error text.
Status create_folders(const std::filesystem::path& path);

// Size of the file at `path`, by path; nothing when it cannot be queried.
std::optional<std::uint64_t> file_size(const std::filesystem::path& path);

// Renames `from` to `to`, replacing `to`. False on failure.
bool rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Replaces the contents of `path` with `data` so that a reader, or the
// next start after a crash or a power cut, finds either the old file or
// the whole new one: writes "<path>.new" owner-only, puts its bytes on the
// disk and renames it over `path`. Error: the system's error text.
Status replace_file(const std::filesystem::path& path, std::string_view data);

// The whole of the regular file `path` when it holds at most `max_bytes`;
// nothing when it is missing, unreadable, not a regular file or larger.
std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace wrenfold::platform
