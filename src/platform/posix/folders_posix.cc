/*
 * Finds Linux paths for the program and the user: the running executable through /proc/self/exe,
 * environment variables, the temporary folder, and the XDG data and user folders. Home-based
 * answers use $HOME when it is absolute and otherwise fall back to the user database through
 * account_home. The special user folders come from GLib's user-dirs lookup. Any folder answer that
 * is not an absolute path is treated as unknown.
 */
#include <glib.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/folders.h"
#include "platform/system_error.h"

namespace wrenfold::platform {

namespace {

std::optional<std::filesystem::path> absolute_variable(const char* name) {
  std::optional<std::string> value = environment_variable(name);
  // Unset, empty or relative values count as absent, so a relative $HOME cannot place data under
  // the working folder.
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

// The home folder in the user database, for a session without $HOME.
std::optional<std::filesystem::path> account_home() {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may give -1 when it has no suggestion; 4096 bytes is then the starting size.
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 4096);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    int rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the buffer was too small, so it doubles, for example 4096 to 8192 to 16384.
    // Past 1 MiB (1u << 20) the error ends the search with no value.
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
    return std::filesystem::path(found->pw_dir);
  }
}

}  // namespace

Result<std::filesystem::path> executable_path() {
  std::vector<char> buffer(256);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return fail(last_system_error_text());
    // readlink adds no terminator and truncates silently, so only a result shorter than the buffer
    // is trusted. Example: 256 bytes returned into 256 leads to a retry with 512.
    if (static_cast<std::size_t>(n) < buffer.size()) return std::filesystem::path(std::string(buffer.data(), n));
    buffer.resize(buffer.size() * 2);  // possibly truncated: try a larger buffer
  }
}

std::vector<std::string> program_arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::optional<std::string> environment_variable(std::string_view name) {
  // Such names cannot be set; getenv would match a prefix of another entry.
  if (name.empty() || name.find_first_of(std::string_view("=\0", 2)) != std::string_view::npos) return std::nullopt;
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::filesystem::path temp_folder() {
  std::optional<std::string> value = environment_variable("TMPDIR");
  // Unlike the folder lookups below, a relative $TMPDIR is taken as it is.
  if (value && !value->empty()) return std::filesystem::path(*value);
  return "/tmp";
}

std::optional<std::filesystem::path> user_data_folder() {
  if (auto data_home = absolute_variable("XDG_DATA_HOME")) return *data_home;
  if (auto home = absolute_variable("HOME")) return *home / ".local" / "share";
  if (auto home = account_home()) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<std::filesystem::path> user_folder(UserFolder kind) {
  // Starting at documents also covers any kind the switch does not list.
  GUserDirectory directory = G_USER_DIRECTORY_DOCUMENTS;
  switch (kind) {
    case UserFolder::home:
      if (auto home = absolute_variable("HOME")) return *home;
      // Home never goes through GLib: it is $HOME, else the user database.
      return account_home();
    case UserFolder::documents:
      directory = G_USER_DIRECTORY_DOCUMENTS;
      break;
    case UserFolder::downloads:
      directory = G_USER_DIRECTORY_DOWNLOAD;
      break;
    case UserFolder::desktop:
      directory = G_USER_DIRECTORY_DESKTOP;
      break;
    case UserFolder::pictures:
      directory = G_USER_DIRECTORY_PICTURES;
      break;
  }
  // GLib reads ~/.config/user-dirs.dirs as the desktop does.
  const gchar* path = g_get_user_special_dir(directory);
  // GLib gives null when it knows no such folder; a relative answer is refused as well.
  if (path == nullptr || path[0] != '/') return std::nullopt;
  return std::filesystem::path(path);
}

std::string executable_file_name(std::string_view stem) { return std::string(stem); }

}  // namespace wrenfold::platform
