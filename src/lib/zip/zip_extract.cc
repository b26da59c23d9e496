/*
 * Unpacks a ZIP archive, read with libzip from a memory buffer or a stdio stream, into a folder.
 * Both public entry points build a libzip source, extract_source opens it through open_archive,
 * and extract_all first holds the entry count and the central directory's sizes against the
 * limits, then walks the entries in index order. Each name goes through zip_entry_path, folders
 * are made one level at a time by make_folder, and files are written by write_entry, which draws
 * on one Budget shared by all entries so the bytes actually unpacked stay within max_total_bytes.
 * The cancel signal is polled before each entry and before each read.
 */
#include "lib/zip/zip_extract.h"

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

#include "lib/strings/bounded_quote.h"
#include "lib/zip/zip_entry_name.h"

namespace wrenfold::zip {
namespace {

namespace fs = std::filesystem;

// Unix file-type bits of a ZIP entry's external attributes (upper 16 bits).
constexpr std::uint32_t kUnixTypeMask = 0170000;
// The type bits are compared after masking with kUnixTypeMask, so a mode of 0120777 counts as a
// link while 0100755 does not.
constexpr std::uint32_t kUnixSymlink = 0120000;
// Any of the owner, group or other execute bits makes a file 0700: 0100744 has 0100 set and
// counts, 0100644 does not.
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

using Extracted = std::expected<void, Error>;

std::unexpected<Error> refuse(std::string_view entry_name, std::string_view why) {
  return fail(ErrorKind::failed,
              "refusing archive entry \"" + strings::bounded_quote(entry_name) + "\": " + std::string(why));
}

std::unexpected<Error> failed(std::string text) { return fail(ErrorKind::failed, std::move(text)); }

// Counts the bytes written against the limit.
struct Budget {
  std::uint64_t left = 0;
  std::uint64_t limit = 0;
};

std::unexpected<Error> over_budget(std::uint64_t limit) {
  return fail(ErrorKind::too_large,
              "the archive unpacks to more than the " + std::to_string(limit) + " bytes allowed");
}

// Creates `folder` below an existing, checked parent: owner-only, never
// through a link.
Extracted make_folder(const fs::path& folder, std::string_view entry_name) {
  std::error_code ec;
  auto status = fs::symlink_status(folder, ec);
  // symlink_status does not follow a link, so a link where a folder should be is refused rather
  // than walked into.
  if (!ec && fs::is_symlink(status)) return refuse(entry_name, "path goes through a link");
  if (!ec && fs::is_directory(status)) return {};
  if (!ec && fs::exists(status)) return refuse(entry_name, "a file is in the way of its folder");
  // create_directory answers false with no error when a folder is already there, so only a set ec
  // counts as failure.
  if (!fs::create_directory(folder, ec) && ec) return failed(os_error_text(ec));
  // replace sets exactly owner read, write and execute, so the folder ends as 0700 whatever the
  // umask gave it.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ec);
  if (ec) return failed(os_error_text(ec));
  return {};
}

Extracted write_entry(zip_t* archive, zip_uint64_t index, std::string_view entry_name, const fs::path& target,
                      bool executable, Budget& budget, const std::shared_ptr<threads::CancelSignal>& cancel) {
  std::error_code ec;
  auto status = fs::symlink_status(target, ec);
  if (!ec && fs::is_symlink(status)) return refuse(entry_name, "path goes through a link");
  if (!ec && fs::is_regular_file(status)) {
    // A later entry of the same name replaces the earlier one.
    if (!fs::remove(target, ec) && ec) return failed(os_error_text(ec));
  }

  // The entry is opened before the output file is made, so a failure to open it leaves no empty
  // file behind.
  std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen_index(archive, index, 0));
  if (!entry) return failed(zip_error_strerror(zip_get_error(archive)));

  // Create a new file only, so nothing that appeared meanwhile is followed
  // or overwritten.
  errno = 0;
  std::ofstream out(target, std::ios::out | std::ios::binary | std::ios::noreplace);
  // The plain open is tried only when nothing exists at target, so a file or link that is already
  // there still makes the open fail.
  if (!out && !fs::exists(fs::symlink_status(target, ec))) {
    // A C library without exclusive creation (MinGW's msvcrt) refuses
    // noreplace. The folder is the extraction's own, owner-only, and was
    // checked just above: create the file plainly.
    errno = 0;
    out.open(target, std::ios::out | std::ios::binary);
  }
  if (!out) return failed(errno_text());
  // Set after creation with replace, so the file ends exactly 0600, or 0700 for an executable
  // entry.
  fs::perms mode = executable ? fs::perms::owner_all : (fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(target, mode, fs::perm_options::replace, ec);
  if (ec) return failed(os_error_text(ec));

  std::array<char, 64 * 1024> buffer;
  while (true) {
    // Checked before each 64 KiB read, so a raised signal stops the entry within one buffer.
    if (cancel && cancel->raised()) return fail(ErrorKind::cancelled, "cancelled");
    zip_int64_t got = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (got < 0) return failed(zip_error_strerror(zip_file_get_error(entry.get())));
    if (got == 0) break;
    // The real count is checked before the write, so a chunk that would pass the limit is never
    // written: with 100 bytes left, a 65536-byte chunk ends in over_budget, whatever sizes the
    // directory announced.
    if (static_cast<std::uint64_t>(got) > budget.left) return over_budget(budget.limit);
    budget.left -= static_cast<std::uint64_t>(got);
    errno = 0;
    if (!out.write(buffer.data(), static_cast<std::streamsize>(got))) return failed(errno_text());
  }
  errno = 0;
  // close flushes what the stream still buffers, so a write failure such as a full disk may only
  // show here.
  out.close();
  if (!out) return failed(errno_text());
  return {};
}

// Extracts the entries of an open archive, which it takes over.
Extracted extract_all(zip_t* opened, const fs::path& into, const ExtractLimits& limits,
                      const std::shared_ptr<threads::CancelSignal>& cancel) {
  std::unique_ptr<zip_t, ArchiveCloser> archive(opened);
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) return failed(zip_error_strerror(zip_get_error(archive.get())));
  // With max_entries 0, any archive that holds an entry is refused before a single name is read.
  if (static_cast<std::uint64_t>(count) > limits.max_entries)
    return fail(ErrorKind::too_large, "the archive holds " + std::to_string(count) + " entries, more than the " +
                                          std::to_string(limits.max_entries) + " allowed");
  // What the central directory says, before anything is written.
  std::uint64_t announced = 0;
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive.get(), index, 0, &stat) != 0)
      return failed(zip_error_strerror(zip_get_error(archive.get())));
    // An entry with no recorded size adds nothing here and is bounded only by the running budget
    // while writing.
    if ((stat.valid & ZIP_STAT_SIZE) == 0) continue;
    // Comparing with the room left instead of adding first keeps the sum from wrapping: with a
    // limit of 1000 and 900 announced, an entry of 200 exceeds the 100 left. announced never
    // passes the limit, so the subtraction cannot go below zero.
    if (stat.size > limits.max_total_bytes - announced)
      return fail(ErrorKind::too_large, "the archive would unpack to more than the " +
                                            std::to_string(limits.max_total_bytes) + " bytes allowed");
    announced += stat.size;
  }

  std::error_code ec;
  // Only a missing folder is created and narrowed to 0700; an existing one keeps its mode.
  if (!fs::is_directory(into, ec)) {
    fs::create_directories(into, ec);
    if (ec) return failed(os_error_text(ec));
    fs::permissions(into, fs::perms::owner_all, fs::perm_options::replace, ec);
    if (ec) return failed(os_error_text(ec));
  }

  // One budget spans all entries and starts full at max_total_bytes.
  Budget budget{limits.max_total_bytes, limits.max_total_bytes};
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    if (cancel && cancel->raised()) return fail(ErrorKind::cancelled, "cancelled");
    const char* raw_name = zip_get_name(archive.get(), index, 0);
    if (!raw_name) return failed(zip_error_strerror(zip_get_error(archive.get())));
    std::string name = raw_name;

    auto path = zip_entry_path(name);
    if (!path) return failed(std::move(path.error()));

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
      // Each level is checked before the next is joined, so a link at any depth stops the walk.
      if (auto made = make_folder(target, name); !made) return made;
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
    if (auto written = write_entry(archive.get(), index, name, target, executable, budget, cancel); !written)
      return written;
  }
  return {};
}

// Opens `source` as an archive; on failure `source` is freed.
std::expected<zip_t*, Error> open_archive(zip_source_t* source, zip_error_t& error) {
  // libzip does not take the source when the open fails, hence the free below; on success the
  // archive owns it.
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (!archive) {
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return failed(std::move(text));
  }
  zip_error_fini(&error);
  return archive;
}

// Extracts the archive read from `source`; null: making the source failed
// with `error`.
Extracted extract_source(zip_source_t* source, zip_error_t& error, const fs::path& into, const ExtractLimits& limits,
                         const std::shared_ptr<threads::CancelSignal>& cancel) {
  if (!source) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return failed(std::move(text));
  }
  auto archive = open_archive(source, error);
  if (!archive) return std::unexpected(std::move(archive.error()));
  return extract_all(*archive, into, limits, cancel);
}

}  // namespace

Extracted extract_zip(std::span<const std::uint8_t> archive_bytes, const fs::path& into, const ExtractLimits& limits,
                      const std::shared_ptr<threads::CancelSignal>& cancel) {
  zip_error_t error;
  zip_error_init(&error);
  // With freep 0, libzip reads archive_bytes in place and never frees them; the extraction is
  // finished before this returns.
  zip_source_t* source = zip_source_buffer_create(archive_bytes.data(), archive_bytes.size(), 0, &error);
  return extract_source(source, error, into, limits, cancel);
}

Extracted extract_zip(std::FILE* file, const fs::path& into, const ExtractLimits& limits,
                      const std::shared_ptr<threads::CancelSignal>& cancel) {
  zip_error_t error;
  zip_error_init(&error);
  // The source owns the stream from here and closes it when freed.
  zip_source_t* source = zip_source_filep_create(file, 0, -1, &error);
  // Without a source nothing owns the stream, so it is closed here.
  if (!source) std::fclose(file);
  return extract_source(source, error, into, limits, cancel);
}

}  // namespace wrenfold::zip
