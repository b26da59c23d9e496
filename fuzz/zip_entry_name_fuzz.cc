// The names of ZIP entries, which decide where extracted files land.
// Invariants: an accepted name gives components that are plain names (not
// empty, ".", "..", no separator, no drive), a file has a file name, and
// the joined path stays below the target folder.
#include <filesystem>

#include "fuzz_support.h"
#include "lib/zip/zip_entry_name.h"

namespace {

using namespace wrenfold;
using fuzz::check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view name = fuzz::as_text(data, size);
  auto path = zip::zip_entry_path(name);
  if (!path) {
    check(path.error().starts_with("refusing archive entry \""), "a refusal names the entry");
    return 0;
  }
  check(path->is_folder || !path->components.empty(), "a file entry has a file name");
  check(path->is_folder == (name.ends_with('/') || name.ends_with('\\')), "a folder entry ends with a separator");

  const std::filesystem::path into = "/target";
  std::filesystem::path joined = into;
  for (const std::string& part : path->components) {
    check(!part.empty() && part != "." && part != "..", "a component is a plain name");
    check(part.find_first_of("/\\") == std::string::npos, "a component holds no separator");
    const char first = part[0] | 0x20;  // lower case for letters
    check(!(part.size() >= 2 && part[1] == ':' && first >= 'a' && first <= 'z'), "a component is no drive");
    joined /= part;
  }
  auto relative = joined.lexically_normal().lexically_relative(into);
  check(path->components.empty() || (!relative.empty() && *relative.begin() != ".."),
        "the entry lands below the target folder");
  return 0;
}
