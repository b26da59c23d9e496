/*
 * POSIX file helpers: an append-only file written with batched writev, owner-only folders and
 * files, a read-only memory map, and thin stat and rename wrappers. AppendFile keeps a raw
 * descriptor in handle_. open_private_file checks the descriptor it opened with fstat, so its
 * ownership and type checks apply to the file actually opened. MappedFile closes its descriptor
 * right after mmap and keeps only the mapping, which its destructor or move assignment releases.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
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
  // The folder itself is tried first, so an existing parent costs one call. ENOENT means a parent
  // is missing and leads to the recursion below.
  if (::mkdir(path.c_str(), 0700) == 0) return {};
  int error = errno;
  if (error == EEXIST) {
    struct stat info {};
    // A folder (or a link to one) that is already there is fine.
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
    // Something other than a folder is already there, or a link that leads nowhere, so the
    // original EEXIST is reported.
    return fail(system_error_text(EEXIST));
  }
  if (error != ENOENT) return fail(system_error_text(error));

  std::filesystem::path parent = path.parent_path();
  // The root's parent is the root itself, and a lone relative name's parent is empty. Either case
  // ends the recursion with ENOENT instead of looping.
  if (parent.empty() || parent == path) return fail(system_error_text(ENOENT));
  if (Status made = make_folder_and_parents(parent); !made) return made;

  // This second attempt runs once the parents exist; another process may have made the folder in
  // between.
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
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return fail(last_system_error_text());
  AppendFile file;
  file.handle_ = fd;
  return file;
}

Status AppendFile::sync() {
  if (!is_open()) return fail(system_error_text(EBADF));
  while (::fsync(fd_of(handle_)) != 0) {
    if (errno != EINTR) return fail(last_system_error_text());
  }
  return {};
}

Status AppendFile::write_all(std::span<const std::string_view> pieces) {
  if (!is_open()) return fail(system_error_text(EBADF));
  constexpr std::size_t kBatch = 64;  // far below IOV_MAX
  iovec vectors[kBatch];
  std::size_t next = 0;    // first piece not yet in `vectors`
  std::size_t skip = 0;    // bytes of pieces[next] already written
  // Each round gathers up to kBatch non-empty pieces starting at next and writes them with one
  // writev. It then advances next and skip by the bytes written, so a short write resumes in the
  // middle of a piece.
  while (next < pieces.size()) {
    std::size_t count = 0;
    std::size_t total = 0;
    for (std::size_t i = next; i < pieces.size() && count < kBatch; ++i) {
      std::string_view piece = pieces[i];
      if (i == next) piece.remove_prefix(skip);
      // Empty pieces are left out of the batch; the advance loop below steps over them because
      // their remaining size is 0.
      if (piece.empty()) continue;
      vectors[count++] = iovec{const_cast<char*>(piece.data()), piece.size()};
      total += piece.size();
    }
    // This is reached only when every remaining piece is empty.
    if (count == 0) break;
    ssize_t n = ::writev(fd_of(handle_), vectors, static_cast<int>(count));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_system_error_text());
    }
    if (n == 0 && total != 0) return fail("write made no progress");
    // Move past what was written.
    auto written = static_cast<std::size_t>(n);
    // Example: pieces of sizes 3 and 5, skip 0, n = 4. The first piece's 3 bytes are passed and
    // next becomes 1. Then 1 < 5, so skip becomes 1, and the next round starts at the second
    // piece's second byte.
    while (next < pieces.size()) {
      const std::size_t left = pieces[next].size() - skip;
      if (written < left) {
        skip += written;
        break;
      }
      written -= left;
      ++next;
      skip = 0;
    }
  }
  return {};
}

Result<bool> create_private_folder(const std::filesystem::path& path) {
  // True when this call made the folder. False when something already exists at the path, which
  // need not be a folder; is_private_folder checks that separately.
  if (::mkdir(path.c_str(), 0700) == 0) return true;
  if (errno == EEXIST) return false;
  return fail(last_system_error_text());
}

bool is_private_folder(const std::filesystem::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return false;
  // lstat keeps a link from passing as a folder. The folder must belong to the effective user and
  // give no permission bits to group or others.
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

Result<AppendFile> open_private_file(const std::filesystem::path& path, bool keep) {
  int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;
  // With keep, writes append to the existing contents; otherwise O_TRUNC empties the file at open.
  if (!keep) flags |= O_TRUNC;
  int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) return fail(last_system_error_text());
  struct stat info {};
  // The checks run on the opened descriptor rather than the path. O_NOFOLLOW has already refused a
  // link as the last component, and a non-regular file or another owner's file is closed and
  // rejected here.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
    const int error = errno != 0 ? errno : EPERM;
    ::close(fd);
    return fail(system_error_text(error));
  }
  // A file left with group or other bits is narrowed to 0600 through the descriptor.
  if ((info.st_mode & 077) != 0 && ::fchmod(fd, 0600) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(system_error_text(error));
  }
  return AppendFile::adopt(fd);
}

std::FILE* open_for_reading_removable(const std::filesystem::path& path) { return std::fopen(path.c_str(), "rb"); }

Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
  if (fd < 0) return fail(last_system_error_text());
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return fail(system_error_text(error));
  }
  MappedFile file;
  // A zero-size file is never mapped, since mmap rejects a length of 0.
  file.size_ = static_cast<std::size_t>(info.st_size);
  if (file.size_ > 0) {
    // The mapping outlives the descriptor, which is closed right away. errno is saved first
    // because close may overwrite it.
    void* mapped = ::mmap(nullptr, file.size_, PROT_READ, MAP_PRIVATE, fd, 0);
    const int error = errno;
    ::close(fd);
    if (mapped == MAP_FAILED) return fail(system_error_text(error));
    ::madvise(mapped, file.size_, MADV_SEQUENTIAL);
    file.data_ = static_cast<const std::uint8_t*>(mapped);
  } else {
    ::close(fd);
  }
  return file;
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    // The old mapping is released before the other's is taken. The other is left empty, so its
    // destructor unmaps nothing.
    if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

Status create_folders(const std::filesystem::path& path) {
  // "a/b/" names the folder "a/b".
  std::filesystem::path target = path;
  while (!target.has_filename() && target.has_relative_path()) target = target.parent_path();
  // An empty path fails with ENOENT before any mkdir is tried.
  if (target.empty()) return fail(system_error_text(ENOENT));
  return make_folder_and_parents(target);
}

std::optional<std::uint64_t> file_size(const std::filesystem::path& path) {
  struct stat info {};
  // stat follows links; any failure, a missing file included, gives no value.
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(info.st_size);
}

bool rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // On one file system, rename replaces an existing target in a single step. False on any failure,
  // with errno left set.
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace wrenfold::platform
