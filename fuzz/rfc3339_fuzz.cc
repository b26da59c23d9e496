// RFC 3339 date-times.
// Invariants: every field of an accepted date-time is in its range (the day
// within its month); the instant equals the one computed here from the
// fields by the proleptic Gregorian calendar; the date-time written back in
// a canonical form parses to the same fields and instant.
#include "lib/rfc3339/rfc3339.h"

#include <cinttypes>

#include "fuzz_support.h"

namespace {

using namespace wrenfold;
using fuzz::check;

// Checks the RFC 3339 parser by recomputing what it should produce from its own fields. The
// calendar helpers count days from 1970-01-01 so the entry point can compute the expected Unix
// seconds independently. The entry point range-checks each field, compares the parser's instant
// with that count, then writes the fields back in a fixed form and parses that again to confirm
// that nothing changes.
bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  // Indexed by month - 1, so the caller must pass months 1 to 12; February becomes 29 in leap
  // years (2000, but not 1900).
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given date.
std::int64_t days_since_epoch(int year, int month, int day) {
  std::int64_t days = 0;
  if (year >= 1970) {
    for (int y = 1970; y < year; ++y) days += is_leap(y) ? 366 : 365;
  } else {
    // Years before 1970 subtract whole years, and the month and day sums then add back up: for
    // 1969-12-31 this gives -365 + 334 + 30 = -1.
    for (int y = year; y < 1970; ++y) days -= is_leap(y) ? 366 : 365;
  }
  for (int m = 1; m < month; ++m) days += days_in_month(year, m);
  // Day 1 adds nothing, hence the minus one.
  return days + day - 1;
}

std::string canonical(const rfc3339::DateTime& t) {
  // The offset's size is split into hours and minutes while its sign is printed separately, so -90
  // becomes "-01:30".
  const int offset = t.offset_minutes < 0 ? -t.offset_minutes : t.offset_minutes;
  char text[64];
  // Nine fraction digits keep every nanosecond exactly.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%09" PRIu32 "%c%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second, t.nanosecond, t.offset_minutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = rfc3339::parse_rfc3339(fuzz::as_text(data, size));
  if (!parsed) return 0;
  const rfc3339::DateTime& t = *parsed;
  check(t.year >= 0 && t.year <= 9999, "year in range");
  check(t.month >= 1 && t.month <= 12, "month in range");
  // Runs after the month check, because days_in_month reads kDays[month - 1].
  check(t.day >= 1 && t.day <= days_in_month(t.year, t.month), "day within its month");
  check(t.hour >= 0 && t.hour <= 23, "hour in range");
  check(t.minute >= 0 && t.minute <= 59, "minute in range");
  check(t.second >= 0 && t.second <= 60, "second in range");
  check(t.nanosecond < 1'000'000'000, "nanosecond in range");
  check(t.offset_minutes > -24 * 60 && t.offset_minutes < 24 * 60, "offset under a day");

  // Subtracting the offset turns local time into UTC: 01:00+01:00 on 1970-01-01 gives 3600 - 3600
  // = 0.
  const std::int64_t expected = days_since_epoch(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 +
                                t.second - std::int64_t{t.offset_minutes} * 60;
  check(t.unix_seconds == expected, "the instant matches the fields");
  check(t.unix_nanos == t.nanosecond, "the instant keeps the fraction");

  auto again = rfc3339::parse_rfc3339(canonical(t));
  check(again.has_value(), "the canonical form parses");
  check(again->year == t.year && again->month == t.month && again->day == t.day && again->hour == t.hour &&
            again->minute == t.minute && again->second == t.second && again->nanosecond == t.nanosecond &&
            again->offset_minutes == t.offset_minutes,
        "the canonical form gives the same fields");
  check(again->unix_seconds == t.unix_seconds && again->unix_nanos == t.unix_nanos,
        "the canonical form gives the same instant");
  return 0;
}
