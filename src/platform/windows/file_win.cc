/*
 * Implements the file layer on Windows. Files and folders made here get OwnerOnlySecurity, which
 * takes effect only when an object is newly created; existing ones keep their own protection.
 * Handles are stored as integer slots through slot_of and read back through handle_of. Files open
 * either append-only or read-only. The read-only forms are a C stream and a mapped view that
 * outlives the handles it was made from.
 */
#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>

#include <utility>

#include "platform/file.h"
#include "platform/system_error.h"
#include "platform/windows/current_user.h"
#include "platform/windows/unique_handle.h"

namespace wrenfold::platform {

namespace {

using windows::handle_of;
using windows::OwnerOnlySecurity;

bool is_folder(const std::filesystem::path& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// mkdir -p: existing folders are left as they are, new ones are owner-only.
Status make_folder_and_parents(const std::filesystem::path& path, SECURITY_ATTRIBUTES* security) {
  if (CreateDirectoryW(path.c_str(), security)) return {};
  DWORD error = GetLastError();
  // A name that already exists counts as success only when it is a folder; a file of that name is
  // an error.
  if (error == ERROR_ALREADY_EXISTS) {
    if (is_folder(path)) return {};
    return fail(system_error_text(static_cast<int>(error)));
  }
  // Only a missing parent is worth recursing for; any other error is final.
  if (error != ERROR_PATH_NOT_FOUND) return fail(system_error_text(static_cast<int>(error)));

  std::filesystem::path parent = path.parent_path();
  // At a root the parent is the path itself, which would recurse forever.
  if (parent.empty() || parent == path) return fail(system_error_text(static_cast<int>(error)));
  if (Status made = make_folder_and_parents(parent, security); !made) return made;

  if (CreateDirectoryW(path.c_str(), security)) return {};
  error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS && is_folder(path)) return {};  // made meanwhile by someone else
  return fail(system_error_text(static_cast<int>(error)));
}

}  // namespace

Result<AppendFile> AppendFile::open(const std::filesystem::path& path) {
  auto security = OwnerOnlySecurity::make();
  if (!security) return fail(security.error());
  // Append-only access: every write lands at the end, whoever else writes.
  // Others may read, write, rename and delete the file meanwhile. The
  // protection applies only when the file is made here.
  HANDLE handle = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, security->attributes(),
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(last_system_error_text());
  AppendFile file;
  file.handle_ = windows::slot_of(handle);
  return file;
}

// Flushes the system's buffers for the file to disk. A closed file fails with the
// ERROR_INVALID_HANDLE text.
Status AppendFile::sync() {
  if (!is_open()) return fail(system_error_text(ERROR_INVALID_HANDLE));
  if (!FlushFileBuffers(handle_of(handle_))) return fail(last_system_error_text());
  return {};
}

Status AppendFile::write_all(std::span<const std::string_view> pieces) {
  // One write per piece; the caller's lock keeps its lines whole.
  for (std::string_view piece : pieces) {
    if (Status written = write_all(piece); !written) return written;
  }
  return {};
}

Status create_folders(const std::filesystem::path& path) {
  // "a\b\" names the folder "a\b".
  std::filesystem::path target = path;
  while (!target.has_filename() && target.has_relative_path()) target = target.parent_path();
  // An empty path has no folder to make.
  if (target.empty()) return fail(system_error_text(ERROR_PATH_NOT_FOUND));
  auto security = OwnerOnlySecurity::make(OwnerOnlySecurity::Kind::folder);
  if (!security) return fail(security.error());
  return make_folder_and_parents(target, security->attributes());
}

std::optional<std::uint64_t> file_size(const std::filesystem::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA info{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info)) return std::nullopt;
  // The high and low halves are joined: high 1 and low 0 give 4294967296 bytes. When the
  // attributes cannot be read, the result is nullopt.
  return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

// Replaces an existing `to`. On false the reason is left in the thread's last error.
bool rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

Result<bool> create_private_folder(const std::filesystem::path& path) {
  auto security = OwnerOnlySecurity::make(OwnerOnlySecurity::Kind::folder);
  if (!security) return fail(security.error());
  if (CreateDirectoryW(path.c_str(), security->attributes())) return true;
  const DWORD error = GetLastError();
  // An existing name returns false, whatever it is and whoever owns it.
  if (error == ERROR_ALREADY_EXISTS) return false;
  return fail(system_error_text(static_cast<int>(error)));
}

// Judges by the owner alone. The path must be a folder, not a reparse point, and owned by the
// current user; any failure along the way returns false.
bool is_private_folder(const std::filesystem::path& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return false;
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                            nullptr, &descriptor) != ERROR_SUCCESS)
    return false;
  auto user = windows::current_user_sid();
  const bool mine = user && owner != nullptr && EqualSid(owner, user->data());
  // `owner` points into `descriptor`, so it is compared before the free.
  LocalFree(descriptor);
  return mine;
}

Result<AppendFile> open_private_file(const std::filesystem::path& path, bool keep) {
  auto security = OwnerOnlySecurity::make();
  if (!security) return fail(security.error());
  // With keep false, any old file is deleted first, and CREATE_NEW then makes a fresh one with the
  // owner-only attributes. If another file appears in between, the create fails rather than
  // opening it.
  if (!keep && !DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
    return fail(last_system_error_text());
  // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, not its target. Others may read or delete
  // the file meanwhile, but not write to it.
  HANDLE handle = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              security->attributes(), keep ? OPEN_ALWAYS : CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return fail(last_system_error_text());
  return AppendFile::adopt(windows::slot_of(handle));
}

std::FILE* open_for_reading_removable(const std::filesystem::path& path) {
  // Delete sharing lets others remove or rename the file while it is being read.
  HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return nullptr;
  // From here on the descriptor owns the handle, so a failing _fdopen closes it through _close.
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
  if (fd == -1) {
    CloseHandle(handle);
    return nullptr;
  }
  std::FILE* stream = _fdopen(fd, "rb");
  if (!stream) _close(fd);
  return stream;
}

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  windows::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE || file.get() == nullptr) return fail(last_system_error_text());
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return fail(last_system_error_text());
  MappedFile mapped;
  mapped.size_ = static_cast<std::size_t>(size.QuadPart);
  // An empty file gets no mapping, since one cannot be made for zero bytes; data_ stays null and
  // size_ is 0.
  if (mapped.size_ == 0) return mapped;
  // The file and mapping handles close at return; the view stays valid until UnmapViewOfFile.
  windows::UniqueHandle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (mapping.get() == nullptr) return fail(last_system_error_text());
  const void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
  if (view == nullptr) return fail(last_system_error_text());
  mapped.data_ = static_cast<const std::uint8_t*>(view);
  return mapped;
}

// The source is left empty, so its destructor unmaps nothing.
MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    // The view held before is unmapped before the other object's view is taken.
    if (data_) UnmapViewOfFile(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_) UnmapViewOfFile(data_);
}

}  // namespace wrenfold::platform
