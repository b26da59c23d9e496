// The current core origin: the origin of the reader page the window was last
// sent to, while that core's output has not ended.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace wrenfold::core {

class CoreOrigin {
 public:
  void set(std::string origin);
  void clear();
  std::optional<std::string> get() const;

 private:
  mutable std::mutex lock_;  // guards value_
  std::optional<std::string> value_;
};

}  // namespace wrenfold::core
