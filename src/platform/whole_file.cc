// Small files read and written whole: a file replaced at once, never left
// half written, and a bounded read.
#include <fstream>
#include <system_error>

#include "platform/file.h"
#include "platform/system_error.h"

namespace wrenfold::platform {

// Writes to `path` plus ".new", syncs that file, closes it and only then renames it over `path`.
// Readers therefore see either the old content or the whole new content. On any failure the
// temporary file is removed and `path` is left as it was.
Status replace_file(const std::filesystem::path& path, std::string_view data) {
  std::filesystem::path fresh = path;
  fresh += ".new";
  auto file = open_private_file(fresh, /*keep=*/false);
  if (!file) return fail(std::move(file.error()));
  Status written = file->write_all(data);
  if (written) written = file->sync();
  file->close();
  if (written && !rename_replacing(fresh, path)) written = fail(last_system_error_text());
  if (!written) {
    std::error_code ignored;
    std::filesystem::remove(fresh, ignored);
  }
  return written;
}

std::optional<std::string> read_small_file(const std::filesystem::path& path, std::size_t max_bytes) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // One byte more than allowed is read so that an oversized file shows: with max_bytes 4, a 5-byte
  // file gives a count of 5 and nullopt.
  std::string text(max_bytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return std::nullopt;
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got > max_bytes) return std::nullopt;
  text.resize(got);
  return text;
}

}  // namespace wrenfold::platform
