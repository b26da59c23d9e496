/*
 * Builds an archive by writing the entries with libzip into a file in a scratch TempFolder, then
 * returns the file's bytes; the scratch folder is removed on return. Failures are reported as
 * gtest expectation failures rather than returned: an entry that cannot be added is skipped, and
 * an archive that cannot be opened gives an empty vector.
 */
#include "support/zip_builder.h"

#include <gtest/gtest.h>
#include <zip.h>

#include "support/temp_folder.h"

namespace wrenfold::testing {

std::vector<std::uint8_t> make_zip(const std::vector<ZipEntry>& entries) {
  TempFolder scratch;
  const std::filesystem::path file = scratch / "made.zip";
  int error = 0;
  zip_t* archive = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr) << "zip_open " << error;
  if (!archive) return {};
  for (const ZipEntry& e : entries) {
    zip_int64_t index;
    if (e.folder) {
      index = zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      // With 0 as the last argument libzip does not free the buffer, and it reads the data only at
      // zip_close. That works because `entries` outlives the close.
      zip_source_t* source = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
      index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
      // A source that was not added still belongs to this code and has to be freed here.
      if (index < 0) zip_source_free(source);
    }
    EXPECT_GE(index, 0) << e.name << ": " << zip_strerror(archive);
    if (index < 0) continue;
    if (e.stored) zip_set_file_compression(archive, index, ZIP_CM_STORE, 0);
    // The upper 16 bits of the external attributes hold the Unix mode, file-type bits included.
    // For example, 0100644 is shifted into bits 16 to 31.
    if (e.unix_mode) zip_file_set_external_attributes(archive, index, 0, ZIP_OPSYS_UNIX, *e.unix_mode << 16);
  }
  EXPECT_EQ(zip_close(archive), 0) << zip_strerror(archive);
  return read_file_bytes(file);
}

}  // namespace wrenfold::testing
