// Unpacking a ZIP archive held in memory into a folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "lib/result.h"

namespace wrenfold::platform {

// Extracts every entry of `archive` below `into` (created when missing),
// making folders as needed. Files are written owner-only (0600, or 0700 when
// the archive records an executable Unix mode); folders are owner-only too.
//
// Refused, naming the entry, before anything of it is written: an absolute
// name ("/x", "\x"), a drive as any component ("C:x", "a/C:x"), a ".." component
// (with "/" or "\" as separator), a symbolic-link entry, and anything that
// would land outside `into` or be written through an existing link.
// Entries already extracted stay when a later one is refused.
//
// Errors: the archive reader's text for a defective archive, the system's
// error text for a file or folder that cannot be written.
Status extract_zip(std::span<const std::uint8_t> archive, const std::filesystem::path& into);

}  // namespace wrenfold::platform
