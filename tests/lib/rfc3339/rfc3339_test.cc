/*
 * Tests for parse_rfc3339. Accepted timestamps must yield each date and time field, the fraction
 * in nanoseconds, the zone offset in minutes and the Unix second. Refused timestamps must give one
 * of a few fixed error texts that name the kind of defect.
 */
#include "lib/rfc3339/rfc3339.h"

#include <gtest/gtest.h>

namespace wrenfold::rfc3339 {
namespace {

// Unix seconds are the UTC instant, so the offset is subtracted. For example,
// 1970-01-01T00:00:00+23:59 has an offset of 23*60+59 = 1439 minutes, so it lies 1439*60 = 86340
// seconds before the epoch. Lowercase t and z are accepted, and -00:00 reads as offset 0.
TEST(Rfc3339, ReadsFieldsAndTheInstant) {
  struct Case {
    const char* text;
    int year, month, day, hour, minute, second;
    uint32_t nanos;
    int offset_minutes;
    int64_t unix_seconds;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00Z", 1970, 1, 1, 0, 0, 0, 0, 0, 0},
      {"2024-02-29T12:30:45.123456789+08:00", 2024, 2, 29, 12, 30, 45, 123456789, 480, 1709181045},
      {"2026-12-13T14:11:33-05:30", 2026, 12, 13, 14, 11, 33, 0, -330, 1797190893},
      {"2000-02-29t23:59:59.5z", 2000, 2, 29, 23, 59, 59, 500000000, 0, 951868799},
      {"2000-01-01T00:00:00.000001-00:00", 2000, 1, 1, 0, 0, 0, 1000, 0, 946684800},
      // More than nine fraction digits are cut, not rounded.
      {"9999-12-31T23:59:59.9999999999999Z", 9999, 12, 31, 23, 59, 59, 999999999, 0, 253402300799},
      {"0000-01-01T00:00:00Z", 0, 1, 1, 0, 0, 0, 0, 0, -62167219200},
      // A leap second is the first second of the next minute.
      {"1998-12-31T23:59:60Z", 1998, 12, 31, 23, 59, 60, 0, 0, 915148800},
      {"1970-01-01T00:00:00+23:59", 1970, 1, 1, 0, 0, 0, 0, 1439, -86340},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.text);
    ASSERT_TRUE(t.has_value()) << c.text << ": " << t.error();
    EXPECT_EQ(t->year, c.year) << c.text;
    EXPECT_EQ(t->month, c.month) << c.text;
    EXPECT_EQ(t->day, c.day) << c.text;
    EXPECT_EQ(t->hour, c.hour) << c.text;
    EXPECT_EQ(t->minute, c.minute) << c.text;
    EXPECT_EQ(t->second, c.second) << c.text;
    EXPECT_EQ(t->nanosecond, c.nanos) << c.text;
    // unix_nanos is expected to equal the fraction field, since the whole seconds are held in
    // unix_seconds.
    EXPECT_EQ(t->unix_nanos, c.nanos) << c.text;
    EXPECT_EQ(t->offset_minutes, c.offset_minutes) << c.text;
    EXPECT_EQ(t->unix_seconds, c.unix_seconds) << c.text;
  }
}

// The error names only the kind of defect: the text ends too soon, a character is wrong where it
// stands, or a value is out of range. February 29 is refused in 1900 because a century year is a
// leap year only when divisible by 400, as 2000 is. Second 60 is accepted but 61 is not, and
// offsets stop at 23:59.
TEST(Rfc3339, RefusesWithTheDefect) {
  constexpr const char* kEnd = "premature end of input";
  constexpr const char* kChar = "invalid character";
  constexpr const char* kRange = "input is out of range";
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", kEnd},
      {"2024-05-06", kEnd},  // a date without a time
      {"2024-05-06T", kEnd},
      {"2024-05-06T12:00:00", kEnd},  // no zone
      {"2024-05-06T12:00:00.", kEnd},
      {"2024-05-06T12:00:00+01", kEnd},
      {"2024-05-06 12:00:00Z", kChar},  // a blank is not a separator here
      {"2024-05-06_12:00:00Z", kChar},
      {"2024-05-06T12:00Z", kChar},
      {"2024-5-06T12:00:00Z", kChar},
      {"24-05-06T12:00:00Z", kChar},
      {"+2024-05-06T12:00:00Z", kChar},
      {"2024-05-06T12:00:00.Z", kChar},
      {"2024-05-06T12:00:00,5Z", kChar},
      {"2024-05-06T12:00:00 Z", kChar},
      {"2024-05-06T12:00:00+0100", kChar},
      {"2024-05-06T12:00:00UTC", kChar},
      {"2024-00-10T00:00:00Z", kRange},
      {"2024-13-10T00:00:00Z", kRange},
      {"2024-01-00T00:00:00Z", kRange},
      {"2024-01-32T00:00:00Z", kRange},
      {"2024-04-31T00:00:00Z", kRange},
      {"2023-02-29T00:00:00Z", kRange},
      {"1900-02-29T00:00:00Z", kRange},
      {"2024-01-01T24:00:00Z", kRange},
      {"2024-01-01T23:60:00Z", kRange},
      {"2024-01-01T23:59:61Z", kRange},
      {"2024-01-01T00:00:00+24:00", kRange},
      {"2024-01-01T00:00:00-01:60", kRange},
      {"2024-05-06T12:00:00Zjunk", "unexpected trailing characters"},
      {"2024-05-06T12:00:00+01:00\n", "unexpected trailing characters"},
  };
  for (const auto& c : cases) {
    auto t = parse_rfc3339(c.text);
    // ASSERT stops at the first row that is accepted, because error() can't be read from a
    // success.
    ASSERT_FALSE(t.has_value()) << '"' << c.text << "\" was accepted";
    EXPECT_EQ(t.error(), c.error) << '"' << c.text << '"';
  }
}

}  // namespace
}  // namespace wrenfold::rfc3339
