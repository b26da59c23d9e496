/*
 * Linux side of the file helpers: an append-only file kept as a raw descriptor, and folder
 * creation that works like mkdir -p, with new folders made owner-only. create_folders trims
 * trailing separators and passes the folder to a recursive helper. The helper tries the folder
 * itself first and climbs to its parent only on ENOENT, so folders that already exist are never
 * changed.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file.h"
#include "platform/system_error.h"

namespace wrenfold::platform {

namespace {

int fd_of(intptr_t handle) { return static_cast<int>(handle); }

// mkdir -p: existing folders are left as they are, new ones are owner-only.
Status make_folder_and_parents(const std::filesystem::path& path) {
  // Tried first, so a folder whose parent exists costs one call; ENOENT here means a parent is
  // missing. The 0700 mode is further narrowed by the umask.
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  int error = errno;
  if (error == EEXIST) {
    struct stat info {};
    // A folder (or a link to one) that is already there is fine.
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    // The name is taken by something other than a folder, such as a regular file.
    return fail(system_error_text(EEXIST));
  }
  if (error != ENOENT) return fail(system_error_text(error));

  std::filesystem::path parent = path.parent_path();
  // Ends the climb: the parent of "/" is "/" and the parent of "a" is empty, so a missing top
  // component ends in ENOENT.
  if (parent.empty() || parent == path) return fail(system_error_text(ENOENT));
  if (Status made = make_folder_and_parents(parent); !made) return made;

  // Second attempt, now that every parent exists.
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  error = errno;
  if (error == EEXIST) {  // made meanwhile by someone else
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  }
  return fail(system_error_text(error));
}

}  // namespace

Result<AppendFile> AppendFile::open(const std::filesystem::path& path) {
  // O_APPEND makes each write land at the current end, O_CLOEXEC keeps the descriptor out of
  // started programs, and 0600 applies only when the file is created.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return fail(last_system_error_text());
  AppendFile file;
  file.handle_ = fd;
  return file;
}

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

AppendFile::~AppendFile() { close(); }

bool AppendFile::is_open() const { return handle_ != -1; }

Status AppendFile::write_all(std::string_view data) {
  if (!is_open()) return fail(system_error_text(EBADF));
  while (!data.empty()) {
    ssize_t n = ::write(fd_of(handle_), data.data(), data.size());
    if (n < 0) {
      // An interrupted write is retried with the same remaining bytes.
      if (errno == EINTR) continue;
      return fail(last_system_error_text());
    }
    // Treated as failure, because a write of zero bytes would otherwise loop forever.
    if (n == 0) return fail("write made no progress");
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

void AppendFile::close() {
  // The member becomes -1 before the descriptor is closed, so a second close does nothing.
  if (handle_ != -1) ::close(fd_of(std::exchange(handle_, -1)));
}

Status create_folders(const std::filesystem::path& path) {
  // "a/b/" names the folder "a/b".
  std::filesystem::path target = path;
  while (!target.has_filename() && target.has_relative_path()) target = target.parent_path();
  // Only an empty path is still empty here; "/" keeps its root and reaches mkdir, which reports
  // EEXIST for a folder and so succeeds.
  if (target.empty()) return fail(system_error_text(ENOENT));
  return make_folder_and_parents(target);
}

std::optional<std::uint64_t> file_size(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  // stat follows links, so a link reports the size of its target.
  return static_cast<std::uint64_t>(info.st_size);
}

bool rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace wrenfold::platform
