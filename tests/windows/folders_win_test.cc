// Where things are on Windows: the executable, the environment, the
// temporary folder, and the data folder built from them.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/folders.h"
#include "services/data_folder.h"

namespace wrenfold::platform {
namespace {

// Sets (or, with nothing, removes) a variable for one test.
class EnvOverride {
 public:
  // A first call with no buffer returns the size needed, terminator included, and 0 when the
  // variable is missing. An empty variable still gives 1, so had_ tells empty from missing. The
  // second call returns the length without the terminator, and the resize drops it.
  EnvOverride(const wchar_t* name, const wchar_t* value) : name_(name) {
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n > 0) {
      old_.resize(n);
      old_.resize(GetEnvironmentVariableW(name, old_.data(), n));
      had_ = true;
    }
    SetEnvironmentVariableW(name, value);
  }
  // Passing nullptr removes the variable, so a variable that was missing before the test is
  // missing again afterwards.
  ~EnvOverride() { SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }

 private:
  // Only the pointer is kept, so the name must outlive the object; every caller here passes a
  // literal.
  const wchar_t* name_;
  std::wstring old_;
  bool had_ = false;
};

TEST(FoldersWin, ExecutablePathNamesThisTestProgram) {
  auto path = executable_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename(), std::filesystem::path("win32_backend_test.exe"));
  // The expected result shows that ".exe" is appended to the bare program name.
  EXPECT_EQ(executable_file_name("wrenfold-reader-core"), "wrenfold-reader-core.exe");
}

TEST(FoldersWin, EnvironmentVariablesTellEmptyFromMissingAndCarryUnicode) {
  {
    EnvOverride set(L"WRENFOLD_TEST_VARIABLE", L"C:\\Users\\\u674e\u96f7\\AppData\\Local");
    // The expected bytes are the UTF-8 form of the same two UTF-16 characters set above.
    EXPECT_EQ(environment_variable("WRENFOLD_TEST_VARIABLE"), "C:\\Users\\\xe6\x9d\x8e\xe9\x9b\xb7\\AppData\\Local");
  }
  {
    EnvOverride empty(L"WRENFOLD_TEST_VARIABLE", L"");
    EXPECT_EQ(environment_variable("WRENFOLD_TEST_VARIABLE"), "");
  }
  {
    EnvOverride missing(L"WRENFOLD_TEST_VARIABLE", nullptr);
    EXPECT_EQ(environment_variable("WRENFOLD_TEST_VARIABLE"), std::nullopt);
  }
  {
    // 5000 characters must come back whole, so the read has to size its buffer from the variable's
    // actual length.
    std::wstring long_value(5000, L'x');
    EnvOverride big(L"WRENFOLD_TEST_VARIABLE", long_value.c_str());
    EXPECT_EQ(environment_variable("WRENFOLD_TEST_VARIABLE"), std::string(5000, 'x'));
  }
  {
    const wchar_t broken[] = {L'a', 0xD800, L'b', 0};  // an unpaired surrogate has no UTF-8 form
    EnvOverride unpaired(L"WRENFOLD_TEST_VARIABLE", broken);
    EXPECT_EQ(environment_variable("WRENFOLD_TEST_VARIABLE"), std::nullopt);
  }
  // A name containing '=' cannot name a variable, so it reads as missing.
  EXPECT_EQ(environment_variable("WRENFOLD=TEST"), std::nullopt);
}

TEST(FoldersWin, ProgramArgumentsComeFromTheWideCommandLine) {
  // argv is passed but not used: the first argument must be this program's real path, not
  // "ignored".
  char program[] = "ignored";
  char* argv[] = {program, nullptr};
  const std::vector<std::string> arguments = program_arguments(1, argv);
  ASSERT_FALSE(arguments.empty());
  EXPECT_TRUE(arguments.front().ends_with("win32_backend_test.exe")) << arguments.front();
}

TEST(FoldersWin, TempFolderIsAnExistingFolder) {
  const std::filesystem::path temp = temp_folder();
  EXPECT_TRUE(temp.is_absolute()) << temp.string();
  // INVALID_FILE_ATTRIBUTES here would mean the folder does not exist.
  DWORD attributes = GetFileAttributesW(temp.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << temp.string();
  EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST(FoldersWin, DataFolderFromLocalAppDataElseTheTemporaryFolder) {
  {
    EnvOverride local(L"LOCALAPPDATA", L"C:\\Users\\someone\\AppData\\Local");
    EXPECT_EQ(services::data_folder(), std::filesystem::path(L"C:\\Users\\someone\\AppData\\Local\\WrenfoldReaderDesktopSpike"));
    EXPECT_EQ(services::core_log_path(),
              std::filesystem::path(L"C:\\Users\\someone\\AppData\\Local\\WrenfoldReaderDesktopSpike\\logs\\core.log"));
  }
  {
    // A user name outside ASCII: the path keeps it (UTF-8 inside, UTF-16 at the system).
    EnvOverride local(L"LOCALAPPDATA", L"C:\\Users\\\u674e\u96f7\\AppData\\Local");
    EXPECT_EQ(services::data_folder().native(), L"C:\\Users\\\u674e\u96f7\\AppData\\Local\\WrenfoldReaderDesktopSpike");
  }
  {
    EnvOverride empty(L"LOCALAPPDATA", L"");
    // An empty LOCALAPPDATA is joined as is, which leaves only the relative folder name; it does
    // not fall back to the temporary folder.
    EXPECT_EQ(services::data_folder(), std::filesystem::path(L"WrenfoldReaderDesktopSpike"));
  }
  {
    EnvOverride missing(L"LOCALAPPDATA", nullptr);
    // Only a missing LOCALAPPDATA falls back to the temporary folder.
    EXPECT_EQ(services::data_folder(), temp_folder() / "WrenfoldReaderDesktopSpike");
  }
}

}  // namespace
}  // namespace wrenfold::platform
