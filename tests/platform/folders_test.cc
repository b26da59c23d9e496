/*
 * Checks the folder and environment lookups, which depend on the running process and its
 * variables. Each case sets a variable through an EnvOverride, often in its own block, with
 * std::nullopt used for an unset variable. The results must come out as exact paths and strings,
 * including the fallbacks taken when a variable is empty or unset.
 */
#include "platform/folders.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include "posix_test_support.h"

namespace wrenfold::platform {
namespace {

using test::EnvOverride;

// The binary running these tests is os_posix_test, so the path must be absolute and name that
// regular file.
TEST(Folders, ExecutablePathNamesThisTestProgram) {
  auto path = executable_path();
  ASSERT_TRUE(path) << path.error();
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename(), "os_posix_test");
  EXPECT_TRUE(std::filesystem::is_regular_file(*path));
}

// A variable set to "" must come back as "", not as nullopt, which is kept for an unset variable.
TEST(Folders, EnvironmentVariableTellsEmptyFromMissing) {
  {
    EnvOverride set("WRENFOLD_TEST_VARIABLE", "value with blanks");
    EXPECT_EQ(environment_variable("WRENFOLD_TEST_VARIABLE"), "value with blanks");
  }
  {
    EnvOverride empty("WRENFOLD_TEST_VARIABLE", "");
    EXPECT_EQ(environment_variable("WRENFOLD_TEST_VARIABLE"), "");
  }
  {
    EnvOverride missing("WRENFOLD_TEST_VARIABLE", std::nullopt);
    EXPECT_EQ(environment_variable("WRENFOLD_TEST_VARIABLE"), std::nullopt);
  }
  // "A=B" is no name: it must not match a variable A whose value starts with B.
  EnvOverride tricky("WRENFOLD_TEST_A", "B=C");
  EXPECT_EQ(environment_variable("WRENFOLD_TEST_A=B"), std::nullopt);
  // An empty name matches nothing.
  EXPECT_EQ(environment_variable(""), std::nullopt);
}

// TMPDIR is used only when it is non-empty. Both the empty and the unset cases fall back to /tmp.
TEST(Folders, TempFolderFollowsTmpdir) {
  {
    EnvOverride tmpdir("TMPDIR", "/var/tmp/elsewhere");
    EXPECT_EQ(temp_folder(), "/var/tmp/elsewhere");
  }
  {
    EnvOverride tmpdir("TMPDIR", "");
    EXPECT_EQ(temp_folder(), "/tmp");
  }
  EnvOverride tmpdir("TMPDIR", std::nullopt);
  EXPECT_EQ(temp_folder(), "/tmp");
}

TEST(Folders, UserDataFolder) {
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  const std::filesystem::path account_data = std::filesystem::path(account->pw_dir) / ".local/share";

  struct Case {
    std::optional<std::string> xdg_data_home;
    std::optional<std::string> home;
    std::filesystem::path expected;
  };
  // XDG_DATA_HOME counts only when it is absolute. A relative, empty or unset value falls back to
  // HOME plus .local/share. When HOME is also empty or unset, the password-database home of the
  // current user is used instead.
  const Case cases[] = {
      {"/data/xdg", "/home/someone", "/data/xdg"},
      {"relative/xdg", "/home/someone", "/home/someone/.local/share"},
      {"", "/home/someone", "/home/someone/.local/share"},
      {std::nullopt, "/home/someone", "/home/someone/.local/share"},
      {std::nullopt, "", account_data},
      {std::nullopt, std::nullopt, account_data},
  };
  for (const Case& c : cases) {
    EnvOverride xdg("XDG_DATA_HOME", c.xdg_data_home);
    EnvOverride home("HOME", c.home);
    EXPECT_EQ(user_data_folder(), c.expected) << c.xdg_data_home.value_or("<unset>") << " / "
                                              << c.home.value_or("<unset>");
  }
}

// A name with no extension comes back unchanged.
TEST(Folders, ExecutableFileNameIsTheStem) {
  EXPECT_EQ(executable_file_name("wrenfold-reader-core"), "wrenfold-reader-core");
}

}  // namespace
}  // namespace wrenfold::platform
