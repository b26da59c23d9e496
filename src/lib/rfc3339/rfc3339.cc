/*
 * Turns one RFC 3339 date-time into its written fields and the instant they name. parse_rfc3339
 * runs one Reader through the fixed layout, field by field. The Reader keeps its first error, so
 * the calls need no checks between them, and the error is looked at once, after the last read.
 * Calendar ranges are checked only then, and days_from_civil plus the time of day, less the
 * offset, gives the Unix seconds.
 */
#include "lib/rfc3339/rfc3339.h"

namespace wrenfold::rfc3339 {
namespace {

constexpr const char* kPrematureEnd = "premature end of input";
constexpr const char* kInvalidCharacter = "invalid character";
constexpr const char* kOutOfRange = "input is out of range";
constexpr const char* kTrailing = "unexpected trailing characters";

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the given proleptic Gregorian date.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  // Counting each year from March puts the leap day last. Example 2024-02-29: year 2023, era 5,
  // year_of_era 23, day_of_year 365, day_of_era 8765, result 739250 - 719468 = 19782.
  year -= month <= 2;
  // Rounds down for negative years: year 0 in January or February becomes -1 here and gives era
  // -1.
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t year_of_era = year - era * 400;
  const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// Reads left to right; the first failure is kept and later reads do nothing.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  const char* error() const { return error_; }
  bool at(char c) const { return !error_ && pos_ < text_.size() && text_[pos_] == c; }

  // Exactly `count` decimal digits.
  int digits(int count) {
    int value = 0;
    // After an error the loop stops. The value returned then is never used, since parse_rfc3339
    // checks error() before it uses the fields.
    for (int i = 0; i < count && !error_; ++i) {
      const char c = next();
      if (error_) break;
      if (c < '0' || c > '9') return failed(kInvalidCharacter);
      value = value * 10 + (c - '0');
    }
    return value;
  }

  // One character out of `allowed`; returns it.
  char one_of(std::string_view allowed) {
    const char c = next();
    if (!error_ && allowed.find(c) == std::string_view::npos) return static_cast<char>(failed(kInvalidCharacter));
    return c;
  }

  // One or more digits; the first nine give the nanoseconds.
  uint32_t fraction() {
    uint32_t nanos = 0;
    int count = 0;
    // Reads the text directly, so the end of input only stops the digits. Digits after the ninth
    // are consumed and dropped, and ".5" gives 500000000.
    for (; pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; ++pos_, ++count) {
      if (count < 9) nanos = nanos * 10 + static_cast<uint32_t>(text_[pos_] - '0');
    }
    if (count == 0) return static_cast<uint32_t>(failed(pos_ < text_.size() ? kInvalidCharacter : kPrematureEnd));
    for (int i = count; i < 9; ++i) nanos *= 10;
    return nanos;
  }

  void expect_end() {
    if (!error_ && pos_ < text_.size()) failed(kTrailing);
  }

  int failed(const char* text) {
    if (!error_) error_ = text;
    return 0;
  }

 private:
  char next() {
    if (error_) return 0;
    if (pos_ >= text_.size()) return static_cast<char>(failed(kPrematureEnd));
    return text_[pos_++];
  }

  std::string_view text_;
  size_t pos_ = 0;
  const char* error_ = nullptr;
};

}  // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
  Reader in(text);
  DateTime t;
  t.year = in.digits(4);
  in.one_of("-");
  t.month = in.digits(2);
  in.one_of("-");
  t.day = in.digits(2);
  in.one_of("Tt");
  t.hour = in.digits(2);
  in.one_of(":");
  t.minute = in.digits(2);
  in.one_of(":");
  t.second = in.digits(2);
  // at() is false after an error, so fraction(), whose loop does not look at the error, is not
  // reached.
  if (in.at('.')) {
    in.one_of(".");
    t.nanosecond = in.fraction();
  }
  const char zone = in.one_of("Zz+-");
  if (zone == '+' || zone == '-') {
    const int offset_hour = in.digits(2);
    in.one_of(":");
    const int offset_minute = in.digits(2);
    // Reported through the Reader, so it ranks behind any earlier read error.
    if (offset_hour > 23 || offset_minute > 59) in.failed(kOutOfRange);
    t.offset_minutes = (zone == '-' ? -1 : 1) * (offset_hour * 60 + offset_minute);
  }
  in.expect_end();
  if (in.error()) return fail(in.error());

  // These checks come only after reading, so trailing characters are reported before a bad month.
  // 2023-02-29 fails and 2024-02-29 passes.
  if (t.month < 1 || t.month > 12) return fail(kOutOfRange);
  if (t.day < 1 || t.day > days_in_month(t.year, t.month)) return fail(kOutOfRange);
  if (t.hour > 23 || t.minute > 59 || t.second > 60) return fail(kOutOfRange);

  // The offset is subtracted: 1970-01-01T00:00:00+01:00 gives -3600.
  t.unix_seconds = days_from_civil(t.year, t.month, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second -
                   static_cast<int64_t>(t.offset_minutes) * 60;
  t.unix_nanos = t.nanosecond;
  return t;
}

}  // namespace wrenfold::rfc3339
