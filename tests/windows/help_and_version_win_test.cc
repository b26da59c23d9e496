// The shell as built, asked for --help or --version under Wine: the text on
// the standard output it is handed, exit code 0, nothing on standard error,
// and no data folder (the start ends before the single-instance claim and
// the window).
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "win_test_support.h"

namespace {

using wrenfold::testing::from_build_path;
using wrenfold::testing::read_to_end;
using wrenfold::testing::WinTempFolder;

struct Case {
  std::string name;
  std::vector<std::string> args;
  std::string first_line;
};

// Shown by the test's name: the arguments.
void PrintTo(const Case& c, std::ostream* out) {
  for (const auto& arg : c.args) *out << arg << ' ';
}

const std::string kUsage = "Usage: wrenfold-reader [--wait-for-pid PID]";
const std::string kVersion = std::string("wrenfold-reader ") + WRENFOLD_EXPECTED_VERSION;

// LOCALAPPDATA set to `value` for as long as it lives (children inherit it).
class LocalAppData {
 public:
  explicit LocalAppData(const std::filesystem::path& value) {
    wchar_t old[32768];
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", old, 32768);
    if (length > 0 && length < 32768) old_ = std::wstring(old, length);
    SetEnvironmentVariableW(L"LOCALAPPDATA", value.c_str());
  }
  ~LocalAppData() { SetEnvironmentVariableW(L"LOCALAPPDATA", old_ ? old_->c_str() : nullptr); }

 private:
  std::optional<std::wstring> old_;
};

class HelpAndVersion : public ::testing::TestWithParam<Case> {};

TEST_P(HelpAndVersion, PrintsAndEndsWithoutADataFolder) {
  WinTempFolder data;
  LocalAppData local(data.path());
  auto child = wrenfold::platform::spawn_with_pipes(from_build_path(WRENFOLD_SHELL_EXE), GetParam().args);
  ASSERT_TRUE(child.has_value()) << child.error();
  child->input = {};
  const std::string out = read_to_end(child->output);
  const std::string errors = read_to_end(child->errors);
  ASSERT_TRUE(child->process.wait());
  EXPECT_EQ(child->process.try_wait().value(), "exit code: 0");
  EXPECT_EQ(out.substr(0, out.find('\n')), GetParam().first_line) << out;
  if (GetParam().first_line == kVersion) {
    EXPECT_EQ(out, kVersion + "\n");
  }
  EXPECT_EQ(errors, "");
  EXPECT_TRUE(std::filesystem::is_empty(data.path()));
}

INSTANTIATE_TEST_SUITE_P(Arguments, HelpAndVersion,
                         ::testing::Values(Case{"Help", {"--help"}, kUsage}, Case{"Version", {"--version"}, kVersion},
                                           Case{"TheFirstOfTheTwo", {"--version", "--help"}, kVersion},
                                           Case{"AfterAFileName", {"reader.pdf", "--help"}, kUsage}),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
