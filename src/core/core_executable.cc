/*
 * Finds the core program, first in a core folder beside the shell, then in the packaging build
 * output reached from the project folder. When neither is a regular file, it returns an error
 * naming the file.
 */
#include "core/core_executable.h"

#include "lib/strings/path_text.h"
#include "platform/folders.h"

namespace wrenfold::core {
namespace {

bool names_regular_file(const std::filesystem::path& path) {
  // Errors such as a missing folder or no permission count as not found instead of failing the
  // search.
  std::error_code ignored;
  return std::filesystem::is_regular_file(path, ignored);
}

}  // namespace

std::string core_file_name() { return platform::executable_file_name("wrenfold-reader-core"); }

Result<std::filesystem::path> find_core_executable(const std::filesystem::path& shell_folder,
                                                   const std::filesystem::path& project_folder) {
  const std::string file = core_file_name();
  if (!shell_folder.empty()) {
    auto beside = shell_folder / "core" / file;
    if (names_regular_file(beside)) return beside;
  }
  auto fallback = strings::path_from_text(strings::path_text(project_folder) +
                                        "/../../tools/packaging/dist/wrenfold-reader-core/" + file);
  if (names_regular_file(fallback)) return fallback;
  return fail("找不到 " + file + "（先运行 tools/packaging 的 PyInstaller 构建）");
}

}  // namespace wrenfold::core
