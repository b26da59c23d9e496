/*
 * Checks that detect_package_form chooses a package form from a file's leading bytes, with one
 * table of named byte strings and the form each must yield. Each row runs even if an earlier one
 * fails.
 */
#include "update/package_form.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wrenfold::update {
namespace {

// Copies each char of the view into an unsigned byte. The rows use sv literals, so embedded zero
// bytes such as the one in the executable row stay part of the input instead of ending it.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

TEST(PackageForm, RecognisedByFirstBytesInOrder) {
  struct Case {
    std::string_view name;
    std::string_view bytes;
    PackageForm expected;
  };
  using namespace std::string_view_literals;
  // Rows cut one byte short or off by one must give unknown, so a form is recognised only on its
  // full leading pattern. The exception is "MZ", which is enough alone.
  const Case cases[] = {
      {"zip local header", "PK\x03\x04rest"sv, PackageForm::zip},
      {"zip exactly four bytes", "PK\x03\x04"sv, PackageForm::zip},
      {"empty zip", "PK\x05\x06"sv, PackageForm::zip},
      {"spanned zip", "PK\x07\x08"sv, PackageForm::zip},
      {"single-part spanned zip", "PK00PK\x03\x04"sv, PackageForm::zip},
      {"PK00PK without its header", "PK00PK\x05\x06"sv, PackageForm::unknown},
      {"PK00PK cut short", "PK00PK\x03"sv, PackageForm::unknown},
      {"PK with another pair", "PK\x01\x02"sv, PackageForm::unknown},
      {"PK alone", "PK"sv, PackageForm::unknown},
      {"PK and one byte", "PK\x03"sv, PackageForm::unknown},
      {"executable", "MZ\x90\x00"sv, PackageForm::nsis_exe},
      {"MZ alone, whatever follows", "MZ"sv, PackageForm::nsis_exe},
      {"lower-case mz", "mz"sv, PackageForm::unknown},
      {"installer database", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1\x00"sv, PackageForm::msi},
      {"installer database cut short", "\xD0\xCF\x11\xE0\xA1\xB1\x1A"sv, PackageForm::unknown},
      {"installer database one byte off", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE0"sv, PackageForm::unknown},
      {"empty", ""sv, PackageForm::unknown},
      {"text", "hello"sv, PackageForm::unknown},
      {"gzip", "\x1f\x8b\x08\x00"sv, PackageForm::unknown},
  };
  // EXPECT_EQ rather than ASSERT_EQ keeps checking later rows after a mismatch, and the streamed
  // name shows which row failed.
  for (const Case& c : cases) EXPECT_EQ(detect_package_form(bytes(c.bytes)), c.expected) << c.name;
}

}  // namespace
}  // namespace wrenfold::update
