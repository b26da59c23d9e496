// Seconds since 1970 as an RFC 3339 date-time in UTC, for the tests that
// write manifest signatures' trusted comments.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace wrenfold::testing {

inline std::string utc_time_text(std::int64_t seconds) {
  const std::time_t at = static_cast<std::time_t>(seconds);
  std::tm utc{};
  ::gmtime_r(&at, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace wrenfold::testing
