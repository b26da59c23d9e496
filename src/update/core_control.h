// What an update run needs of the reader core's supervision, and no more.
#pragma once

#include <optional>
#include <string>

#include "lib/result.h"

namespace wrenfold::update {

class CoreControl {
 public:
  virtual ~CoreControl() = default;
  // Stops the running core politely (waiting for it), then clears the
  // request to stop so that a later core's end is reported again.
  virtual void stop_for_install() = 0;
  // Launches a new core; its error text on failure.
  virtual Status launch() = 0;
  // The origin of the current reader page, while its core runs.
  virtual std::optional<std::string> current_origin() const = 0;
};

}  // namespace wrenfold::update
