// Helpers shared by the Linux OS-layer tests.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/process.h"
#include "support/temp_folder.h"

namespace wrenfold::test {

// The child fixture program built next to the tests.
inline std::filesystem::path child_fixture() { return WRENFOLD_CHILD_FIXTURE; }

// A fresh temporary folder, removed with everything in it at the end.
using TempFolder = testing::TempFolder;

// Sets (or, with nothing, removes) an environment variable for the life of
// this object; the previous state comes back afterwards.
class EnvOverride {
 public:
  EnvOverride(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = ::getenv(name_.c_str())) previous_ = old;
    if (value) {
      ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ~EnvOverride() {
    if (previous_) {
      ::setenv(name_.c_str(), previous_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  EnvOverride(const EnvOverride&) = delete;
  EnvOverride& operator=(const EnvOverride&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Everything left in `pipe` up to its end; "<error: ...>" on a read error.
inline std::string read_all(platform::ReadPipe& pipe) {
  std::string all;
  char buffer[65536];
  for (;;) {
    auto n = pipe.read(buffer);
    if (!n) return all + "<error: " + n.error() + ">";
    if (*n == 0) return all;
    all.append(buffer, *n);
  }
}

// Reads one line at a time from a pipe.
class LineReader {
 public:
  explicit LineReader(platform::ReadPipe& pipe) : pipe_(pipe) {}
  // The next line without its line feed; nothing at the end of the stream.
  std::optional<std::string> next() {
    for (;;) {
      std::size_t end = buffered_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      char buffer[4096];
      auto n = pipe_.read(buffer);
      if (!n || *n == 0) return std::nullopt;
      buffered_.append(buffer, *n);
    }
  }

 private:
  platform::ReadPipe& pipe_;
  std::string buffered_;
};

}  // namespace wrenfold::test

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

namespace wrenfold::test {

// Polls `condition` every 10 ms until it holds or `limit` has passed; the
// limit only bounds a test that would otherwise hang.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

enum class ProcessState { running, zombie, gone };

// What /proc says about process `pid`.
inline ProcessState process_state(std::uint32_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return ProcessState::gone;
  auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return ProcessState::gone;
  char state = text[close + 2];
  if (state == 'Z' || state == 'X') return ProcessState::zombie;
  return ProcessState::running;
}

}  // namespace wrenfold::test
