/*
 * Unpacks a ZIP archive held in memory into a folder with libzip, in one pass over the entries in
 * index order. extract_zip opens the buffer and creates the target folder when it is missing. For
 * each entry it then checks the name with zip_entry_path, refuses Unix symbolic-link entries,
 * creates the entry's folders one level at a time through make_folder and writes a file through
 * write_entry. The first refusal or failure returns at once, and whatever was written before it
 * stays.
 */
#include "lib/zip_extract.h"

#include <zip.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "lib/zip_entry_name.h"

namespace wrenfold::platform {
namespace {

namespace fs = std::filesystem;

// Unix file-type bits of a ZIP entry's external attributes (upper 16 bits).
constexpr std::uint32_t kUnixTypeMask = 0170000;
// Compared after masking with kUnixTypeMask: 0120777 counts as a link, 0100755 does not.
constexpr std::uint32_t kUnixSymlink = 0120000;
constexpr std::uint32_t kUnixAnyExecute = 0111;

// The text for the C library's last error, EIO when it left none.
std::string errno_text() {
  // The fallback to EIO gives a real error message when a stream failure left errno at zero.
  int code = errno != 0 ? errno : EIO;
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

std::string os_error_text(const std::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

std::unexpected<std::string> refuse(std::string_view entry_name, std::string_view why) {
  return fail("refusing archive entry \"" + std::string(entry_name) + "\": " + std::string(why));
}

// Creates `folder` below an existing, checked parent: owner-only, never
// through a link.
Status make_folder(const fs::path& folder, std::string_view entry_name) {
  std::error_code ec;
  auto status = fs::symlink_status(folder, ec);
  // symlink_status does not follow a link, so a link where a folder should be is refused rather
  // than walked into.
  if (!ec && fs::is_symlink(status)) return refuse(entry_name, "path goes through a link");
  if (!ec && fs::is_directory(status)) return {};
  if (!ec && fs::exists(status)) return refuse(entry_name, "a file is in the way of its folder");
  // create_directory answers false with no error when a folder is already there, so only a set ec
  // counts as failure.
  if (!fs::create_directory(folder, ec) && ec) return fail(os_error_text(ec));
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return fail(os_error_text(ec));
  return {};
}

Status write_entry(zip_t* archive, zip_uint64_t index, std::string_view entry_name, const fs::path& target,
                   bool executable) {
  std::error_code ec;
  auto status = fs::symlink_status(target, ec);
  if (!ec && fs::is_symlink(status)) return refuse(entry_name, "path goes through a link");
  if (!ec && fs::is_regular_file(status)) {
    // A later entry of the same name replaces the earlier one.
    if (!fs::remove(target, ec) && ec) return fail(os_error_text(ec));
  }

  // The entry is opened before the output file is made, so a failure to open it leaves no empty
  // file behind.
  std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive, index, 0));
  if (!entry) return fail(zip_error_strerror(zip_get_error(archive)));

  // Create a new file only, so nothing that appeared meanwhile is followed
  // or overwritten.
  errno = 0;
  // noreplace makes the open fail when anything already exists at target, including a link or a
  // file that appeared after the check above.
  std::ofstream out(target, std::ios::out | std::ios::binary | std::ios::noreplace);
  if (!out) return fail(errno_text());
  fs::perms mode = executable ? fs::perms::owner_all : (fs::perms::owner_read | fs::perms::owner_write);
  // replace leaves the file exactly 0600, or 0700 for an executable entry, whatever the umask gave
  // it.
  fs::permissions(target, mode, fs::perm_options::replace, ec);
  if (ec) return fail(os_error_text(ec));

  std::array<char, 64 * 1024> buffer;
  while (true) {
    zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (got < 0) return fail(zip_error_strerror(zip_file_get_error(entry.get())));
    if (got == 0) break;
    errno = 0;
    if (!out.write(buffer.data(), static_cast<std::streamsize>(got))) return fail(errno_text());
  }
  errno = 0;
  // close flushes what the stream still buffers, so a write failure such as a full disk may only
  // show here.
  out.close();
  if (!out) return fail(errno_text());
  return {};
}

}  // namespace

Status extract_zip(std::span<const std::uint8_t> archive_bytes, const fs::path& into) {
  zip_error_t error;
  zip_error_init(&error);
  // With freep 0, libzip reads archive_bytes in place and never frees them; all reading ends
  // before this returns.
  zip_source_t* source = zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, &error);
  if (!source) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(std::move(text));
  }
  std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    // libzip does not take the source when the open fails, so it is freed here; on success the
    // archive owns it.
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(std::move(text));
  }
  zip_error_fini(&error);

  std::error_code ec;
  if (!fs::is_directory(into, ec)) {
    fs::create_directories(into, ec);
    if (ec) return fail(os_error_text(ec));
    fs::permissions(into, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return fail(os_error_text(ec));
  }

  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) return fail(zip_error_strerror(zip_get_error(archive.get())));
  // Entries are handled in index order, with no limit on their number or their unpacked size.
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    const char* raw_name = zip_get_name(archive.get(), index, 0);
    if (!raw_name) return fail(zip_error_strerror(zip_get_error(archive.get())));
    std::string name = raw_name;

    auto path = zip_entry_path(name);
    if (!path) return fail(std::move(path.error()));

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    std::optional<std::uint32_t> unix_mode;
    // A mode is taken only from entries made on Unix, from the upper 16 bits; zero there counts as
    // no mode, so such an entry becomes a plain 0600 file.
    if (zip_file_get_external_attributes(archive.get(), index, 0, &opsys, &attributes) == 0 &&
        opsys == ZIP_OPSYS_UNIX && (attributes >> 16) != 0)
      unix_mode = attributes >> 16;
    if (unix_mode && (*unix_mode & kUnixTypeMask) == kUnixSymlink)
      return refuse(name, "symbolic link");

    // Walk down from `into`, creating and checking each folder on the way.
    fs::path target = into;
    // A file's last component is its name, so "a/b/c.txt" makes folders "a" and "a/b";
    // zip_entry_path refuses a file with no components, so size() - 1 does not wrap.
    std::size_t folders = path->is_folder ? path->components.size() : path->components.size() - 1;
    for (std::size_t i = 0; i < folders; ++i) {
      target /= path->components[i];
      if (Status made = make_folder(target, name); !made) return made;
    }
    if (path->is_folder) continue;
    target /= path->components.back();

    // The components were checked one by one; the joined result must still
    // be below `into`.
    fs::path relative = target.lexically_normal().lexically_relative(into.lexically_normal());
    // lexically_relative gives an empty path when the two cannot be related, such as when they
    // have different roots, and that is refused too.
    if (relative.empty() || *relative.begin() == "..")
      return refuse(name, "path leaves the target folder");

    bool executable = unix_mode && (*unix_mode & kUnixAnyExecute) != 0;
    if (Status written = write_entry(archive.get(), index, name, target, executable); !written) return written;
  }
  return {};
}

}  // namespace wrenfold::platform
