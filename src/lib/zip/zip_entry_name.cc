/*
 * Splits a ZIP entry name into the components it places below the extraction folder, refusing any
 * name that could reach outside it or onto another drive; every refusal goes through refuse, which
 * quotes the name bounded.
 */
#include "lib/zip/zip_entry_name.h"

#include "lib/strings/bounded_quote.h"

namespace wrenfold::zip {
namespace {

std::unexpected<std::string> refuse(std::string_view entry_name, std::string_view why) {
  return fail("refusing archive entry \"" + strings::bounded_quote(entry_name) + "\": " + std::string(why));
}

// A drive is one ASCII letter followed by a colon at the start: "C:x" and "c:" match, "1:" and
// ":x" do not.
bool starts_with_drive(std::string_view part) {
  return part.size() >= 2 && part[1] == ':' &&
         ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

}  // namespace

Result<ZipEntryPath> zip_entry_path(std::string_view name) {
  if (name.empty()) return refuse(name, "empty name");
  if (name.front() == '/' || name.front() == '\\') return refuse(name, "absolute path");
  if (starts_with_drive(name)) return refuse(name, "path with a drive");

  ZipEntryPath path;
  path.is_folder = name.back() == '/' || name.back() == '\\';
  std::size_t start = 0;
  // Looping while start <= size also reads the text after the last separator: "a/b" yields "a",
  // then "b" with end at size 3, then start 4 ends the loop; for "a/" the last part is empty and
  // is dropped.
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view part = name.substr(start, end - start);
    if (part == "..") return refuse(name, "path leaves the target folder");
    if (starts_with_drive(part)) return refuse(name, "path with a drive");
    if (!part.empty() && part != ".") path.components.emplace_back(part);
    start = end + 1;
  }
  // A folder entry such as "./" may keep no components and then stands for the target folder
  // itself.
  if (!path.is_folder && path.components.empty()) return refuse(name, "no file name");
  return path;
}

}  // namespace wrenfold::zip
