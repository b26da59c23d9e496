// The issue time of the newest update manifest this installation has
// accepted, kept in a small file of the data folder (which updates and
// uninstalls leave alone), so that no server can later hand it an older
// one, nor a clock set back reopen one that has expired.
#pragma once

#include <filesystem>
#include <optional>

#include "lib/result.h"
#include "update/manifest_signature.h"

namespace wrenfold::update {

// The file's name in the data folder. It holds the issue time in seconds
// since 1970-01-01T00:00:00Z, in decimal, and a line feed.
inline constexpr const char* kManifestHistoryFileName = "update-manifest-issued";

// The stored time; nothing when there is no file or it does not hold one
// (a file that is not ours is not trusted to say anything).
std::optional<UnixSeconds> read_newest_issued(const std::filesystem::path& file);

// Stores `issued` unless the file already holds a later time; the file
// (and its missing folders) are made owner-only, and it is replaced at
// once, never left half written. Error: the system's text.
Status remember_issued(const std::filesystem::path& file, UnixSeconds issued);

}  // namespace wrenfold::update
