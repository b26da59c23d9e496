// Unpacking a ZIP archive into a folder, within limits.
//
// A library of its own (libzip), which the programs that unpack link or
// load (on Linux the shell loads it with the updater's module when an
// update first runs, see updater_module.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <span>

#include "lib/threads/cancel_signal.h"
#include "lib/error.h"

namespace wrenfold::zip {

// What an archive may unpack to.
struct ExtractLimits {
  // The total of all entries' unpacked sizes.
  std::uint64_t max_total_bytes = std::numeric_limits<std::uint64_t>::max();
  // The number of entries, folders included.
  std::uint64_t max_entries = std::numeric_limits<std::uint64_t>::max();
};

// Extracts every entry of `archive` below `into` (created when missing),
// making folders as needed. Files are written owner-only (0600, or 0700 when
// the archive records an executable Unix mode); folders are owner-only too.
//
// Refused, naming the entry (quoted bounded), before anything of it is
// written: an absolute name ("/x", "\x"), a drive as any component ("C:x",
// "a/C:x"), a ".." component (with "/" or "\" as separator), a symbolic-link
// entry, and anything that would land outside `into` or be written through
// an existing link.
//
// Limits (kind too_large): before anything is written, the entry count and
// the sum of the unpacked sizes the central directory records are held
// against `limits`; while writing, the bytes actually unpacked are counted
// too, so an archive whose directory understates its sizes stops at the
// limit.
// Raising `cancel` stops the extraction between two reads (kind cancelled).
// Entries already extracted stay when a later one is refused: the caller
// removes the folder.
//
// Errors (kind failed): the archive reader's text for a defective archive,
// the system's error text for a file or folder that cannot be written.
std::expected<void, Error> extract_zip(std::span<const std::uint8_t> archive, const std::filesystem::path& into,
                                       const ExtractLimits& limits = {},
                                       const std::shared_ptr<threads::CancelSignal>& cancel = {});

// The same for an archive read from an open file, which this call takes
// over and closes (also on failure).
std::expected<void, Error> extract_zip(std::FILE* archive, const std::filesystem::path& into,
                                       const ExtractLimits& limits = {},
                                       const std::shared_ptr<threads::CancelSignal>& cancel = {});

// An operation with the parameters of extract_zip of an open file: how a
// caller is handed the unpacking without linking it.
using ExtractFunction = std::function<std::expected<void, Error>(
    std::FILE* archive, const std::filesystem::path& into, const ExtractLimits& limits,
    const std::shared_ptr<threads::CancelSignal>& cancel)>;

}  // namespace wrenfold::zip
