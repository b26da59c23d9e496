// RFC 3339 date-times: full-date "T" full-time, as in 2024-02-29T23:59:60.5+08:00.
#pragma once

#include <cstdint>
#include <string_view>

#include "lib/result.h"

namespace wrenfold::rfc3339 {

struct DateTime {
  // The fields as written.
  int year = 0;              // 0 to 9999
  int month = 0;             // 1 to 12
  int day = 0;               // 1 to the month's length
  int hour = 0;              // 0 to 23
  int minute = 0;            // 0 to 59
  int second = 0;            // 0 to 60 (60: a leap second)
  uint32_t nanosecond = 0;   // the fraction, cut to nanoseconds
  int offset_minutes = 0;    // east of UTC; "Z" and "-00:00" give 0

  // The same instant in seconds since 1970-01-01T00:00:00Z (a leap second
  // counts as the first second of the next minute) and nanoseconds.
  int64_t unix_seconds = 0;
  uint32_t unix_nanos = 0;
};

// Parses exactly one date-time: YYYY-MM-DD, "T" or "t", hh:mm:ss, an
// optional "." and one or more digits, then "Z", "z" or +hh:mm / -hh:mm.
// Errors: "premature end of input", "invalid character", "input is out of
// range" (a field outside its range, such as February 30), "unexpected
// trailing characters".
Result<DateTime> parse_rfc3339(std::string_view text);

}  // namespace wrenfold::rfc3339
