// Helpers of the Win32 backend tests (which run under Wine).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"

namespace wrenfold::testing {

// A path the build knows as a Linux path, as the Windows program sees it
// (Wine maps drive Z: to the root of the Linux file system).
std::filesystem::path from_build_path(const std::string& linux_path);

// The test child program and the fixture core.
std::filesystem::path win_child();
std::filesystem::path fixture_core();

// True under Wine (which tells itself apart through ntdll), whose answers
// differ from Windows' in places; tests that depend on such a place say so.
bool running_under_wine();

// Starts the test child with `args`; fails the test when it cannot start.
platform::SpawnedChild start_child(const std::vector<std::string>& args);

// The next line (without its line feed) from `pipe`, waiting at most
// `limit`; an empty optional at the end of the stream or on time-out.
std::optional<std::string> read_line(platform::ReadPipe& pipe, std::string& pending,
                                     std::chrono::milliseconds limit = std::chrono::seconds(20));

// Everything until the end of the stream.
std::string read_to_end(platform::ReadPipe& pipe);

// Waits until `check` holds, asking again as long as `limit` allows.
bool wait_until(const std::function<bool()>& check, std::chrono::milliseconds limit = std::chrono::seconds(20));

// A fresh folder in the temporary folder, removed afterwards.
class WinTempFolder {
 public:
  WinTempFolder();
  WinTempFolder(const WinTempFolder&) = delete;
  WinTempFolder& operator=(const WinTempFolder&) = delete;
  ~WinTempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace wrenfold::testing
