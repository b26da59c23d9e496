// The current core origin: the origin of the reader page the window was last
// sent to, while that core's output has not ended.
#pragma once

#include <optional>
#include <string>

namespace wrenfold::core {

void set_current_core_origin(std::string origin);
void clear_current_core_origin();
std::optional<std::string> current_core_origin();

}  // namespace wrenfold::core
