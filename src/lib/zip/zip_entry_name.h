// Where a ZIP entry's name puts it below the folder the archive is
// extracted into. Entry names come from the archive, so they are checked
// strictly before anything is written.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/result.h"

namespace wrenfold::zip {

struct ZipEntryPath {
  // The folders and the file name below the target folder, in order: never
  // empty, never "." or "..", without "/" or "\", never a drive ("C:").
  std::vector<std::string> components;
  bool is_folder = false;  // the name ends with "/" or "\"
};

// Reads `name` with "/" and "\" as separators, dropping empty and "."
// components. Refused, naming the entry ("refusing archive entry \"<name>\":
// <why>"): an empty name, an absolute name ("/x", "\x"), a drive ("C:x", also
// as a later component such as "a/C:x", which a Windows path join would take
// as a new root), a ".." component, and a file entry with no file name
// left ("./").
Result<ZipEntryPath> zip_entry_path(std::string_view name);

}  // namespace wrenfold::zip
