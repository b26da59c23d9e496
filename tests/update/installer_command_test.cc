/*
 * Checks the command lines the updater builds to run a downloaded installer: the NSIS parameter
 * string, the msiexec parameter string, how each one quotes the arguments forwarded to the
 * relaunched program, the msiexec path taken from an optional system root, and the names of the
 * temporary folder and installer file. Every test compares a builder's output with the whole
 * expected string, so any change in spacing, order or quoting shows up here.
 */
#include "update/installer_command.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wrenfold::update {
namespace {

using Args = std::vector<std::string>;

TEST(NsisParameters, PassiveWithoutArgumentsRelaunchesWithNone) {
  // Passive mode gives /P and the relaunch switch /R. /ARGS always ends the string, here with
  // nothing after it.
  EXPECT_EQ(nsis_parameters(InstallMode::passive, {}, {}), "/P /UPDATE /R /ARGS");
}

TEST(NsisParameters, ModeSwitchAndRelaunchSwitchPerMode) {
  // Quiet mode uses /S in place of /P and keeps /R. basic_ui has neither a mode switch nor /R, but
  // forwarded arguments still follow /ARGS.
  EXPECT_EQ(nsis_parameters(InstallMode::quiet, {}, {}), "/S /UPDATE /R /ARGS");
  EXPECT_EQ(nsis_parameters(InstallMode::basic_ui, {}, {}), "/UPDATE /ARGS");
  EXPECT_EQ(nsis_parameters(InstallMode::basic_ui, {"--foo"}, {}), "/UPDATE /ARGS --foo");
}

TEST(NsisParameters, ForwardedArgumentsQuotedThenInstallerArgumentsAsGiven) {
  // Forwarded arguments follow /ARGS and are quoted only where needed, so --foo stays bare and a b
  // c is wrapped.
  EXPECT_EQ(nsis_parameters(InstallMode::passive, {"--foo", "a b c"}, {}), R"(/P /UPDATE /R /ARGS --foo "a b c")");
  // Installer arguments come after the forwarded ones and are passed as given, so the blank in the
  // /D path gets no quotes.
  EXPECT_EQ(nsis_parameters(InstallMode::passive, {"x y"}, {"/NCRC", "/D=C:\\Program Files\\W"}),
            R"(/P /UPDATE /R /ARGS "x y" /NCRC /D=C:\Program Files\W)");
}

TEST(NsisQuoting, WindowsRulesWithSlashForcingQuotes) {
  struct Case {
    std::string_view argument;
    std::string_view quoted;
  };
  // Quotes are added for an empty argument, a blank or tab, and any slash. A run of backslashes is
  // doubled only where it meets a double quote (which then gets one more backslash) or the closing
  // quote that wrapping adds. Trace for C:\my dir\: the blank forces wrapping, and the single
  // trailing backslash before the closing quote becomes two, giving "C:\my dir\\".
  const Case cases[] = {
      {"--foo", "--foo"},
      {"a b c", R"("a b c")"},
      {"", R"("")"},
      {"/path/to/file", R"("/path/to/file")"},
      {"--opt=/x", R"("--opt=/x")"},
      {"tab\there", "\"tab\there\""},
      // A double quote is escaped; n backslashes before it become 2n + 1.
      {R"(say"hi)", R"(say\"hi)"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(a\\"b)", R"(a\\\\\"b)"},
      {R"("quoted")", R"(\"quoted\")"},
      // Backslashes elsewhere stay as they are...
      {R"(C:\dir\file)", R"(C:\dir\file)"},
      {R"(C:\dir\)", R"(C:\dir\)"},
      {R"(a\\b c)", R"("a\\b c")"},
      // ...except before the closing quote, where they are doubled.
      {R"(C:\my dir\)", R"("C:\my dir\\")"},
      {R"(C:\my dir\\)", R"("C:\my dir\\\\")"},
      {R"(x "y\" z)", R"("x \"y\\\" z")"},
  };
  // The argument is streamed on failure so that the failing case is named.
  for (const Case& c : cases) EXPECT_EQ(quote_nsis_argument(c.argument), c.quoted) << "argument: " << c.argument;
}

TEST(MsiParameters, PassiveWithoutArguments) {
  // The package path is always quoted after /i, and /promptrestart follows the mode switch. The
  // relaunch properties are written even with nothing to forward; LAUNCHAPPARGS is then an empty
  // quoted value.
  EXPECT_EQ(msi_parameters(InstallMode::passive, R"(C:\Temp\W-0.5.0-updater-abc123\W-0.5.0-installer.msi)", {}, {}),
            R"(/i "C:\Temp\W-0.5.0-updater-abc123\W-0.5.0-installer.msi" /passive /promptrestart )"
            R"(AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");
}

TEST(MsiParameters, ModeSwitchesAndInstallerArgumentsBeforeTheRelaunchProperties) {
  // Quiet maps to /quiet.
  EXPECT_EQ(msi_parameters(InstallMode::quiet, "p.msi", {}, {}),
            R"(/i "p.msi" /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");
  // basic_ui maps to /qb+. Installer arguments go in verbatim between /promptrestart and
  // AUTOLAUNCHAPP.
  EXPECT_EQ(msi_parameters(InstallMode::basic_ui, "p.msi", {}, {"REBOOT=ReallySuppress", "/l*v log.txt"}),
            R"(/i "p.msi" /qb+ /promptrestart REBOOT=ReallySuppress /l*v log.txt AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");
}

TEST(MsiParameters, ForwardedArgumentsInLaunchAppArgs) {
  // Forwarded arguments are joined with blanks inside LAUNCHAPPARGS. Every quote they need is
  // doubled, because the value itself sits in quotes.
  EXPECT_EQ(msi_parameters(InstallMode::passive, "p.msi", {"--foo", "a b c"}, {}),
            R"(/i "p.msi" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="--foo ""a b c""")");
  // The empty argument becomes """" (its pair of quotes, each doubled). In -k=v w only the value
  // part is quoted, and /x stays bare.
  EXPECT_EQ(msi_parameters(InstallMode::passive, "p.msi", {"/x", "", "-k=v w"}, {}),
            R"(/i "p.msi" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="/x """" -k=""v w""")");
}

TEST(MsiQuoting, PropertyValueForms) {
  struct Case {
    std::string_view argument;
    std::string_view quoted;
  };
  // Quoting works in two layers. The first quotes for the relaunched program's command line: it
  // wraps on empty, blank, tab or quote, writes a quote as two quotes, and doubles backslashes
  // before a quote or the closing quote. The second doubles every quote character for the property
  // value. A slash forces nothing here. An argument that starts with a dash and holds = gets only
  // the part after the first = wrapped. Trace for a"b: first layer "a""b", then ""a""""b"".
  const Case cases[] = {
      {"--foo", "--foo"},
      {"/path/to/file", "/path/to/file"},
      {"", R"("""")"},
      {"a b c", R"(""a b c"")"},
      {"-key=value with blanks", R"(-key=""value with blanks"")"},
      {"--key=a b=c", R"(--key=""a b=c"")"},
      {"-novalue here", R"(""-novalue here"")"},
      {"key=value with blanks", R"(""key=value with blanks"")"},
      {R"(say "hi")", R"(""say """"hi"""""")"},
      {R"(-k=a"b)", R"(-k=""a""""b"")"},
      {R"(a"b)", R"(""a""""b"")"},
      {R"(C:\dir\file)", R"(C:\dir\file)"},
      {R"(C:\dir\)", R"(C:\dir\)"},
      // Quoted: a tab keeps the argument whole, and backslashes before a
      // quote stay backslashes for the relaunched program.
      {"tab\there", "\"\"tab\there\"\""},
      {R"(C:\my dir\)", R"(""C:\my dir\\"")"},
      {R"(-dir=C:\my dir\)", R"(-dir=""C:\my dir\\"")"},
      {R"(a\"b c)", R"(""a\\""""b c"")"},
      {R"(a\b c)", R"(""a\b c"")"},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_msi_argument(c.argument), c.quoted) << "argument: " << c.argument;
}

TEST(MsiexecProgram, FromSystemRootOrBareName) {
  // The system root gets \System32\msiexec.exe appended, and the bytes of the root are kept as
  // given.
  EXPECT_EQ(msiexec_program(std::string(R"(C:\Windows)")), R"(C:\Windows\System32\msiexec.exe)");
  EXPECT_EQ(msiexec_program(std::string("D:\\W\xc3\xafndows")), "D:\\W\xc3\xafndows\\System32\\msiexec.exe");
  // Without a system root, and for each of the byte strings below, the bare program name is
  // returned.
  EXPECT_EQ(msiexec_program(std::nullopt), "msiexec.exe");
  for (std::string invalid : {"C:\\\xff", "C:\\\xc3", "\xed\xa0\x80", "\xc0\xaf", "\xf4\x90\x80\x80"})
    EXPECT_EQ(msiexec_program(invalid), "msiexec.exe") << invalid;
}

TEST(TemporaryNames, FolderAndInstallerFile) {
  // The folder name joins product, version, the word updater and the given suffix with hyphens. A
  // prerelease version stays whole in the file name, and the flag picks .msi over .exe.
  EXPECT_EQ(updater_folder_name("Wrenfold Reader", "0.5.0", "a1B2c3"), "Wrenfold Reader-0.5.0-updater-a1B2c3");
  EXPECT_EQ(installer_file_name("Wrenfold Reader", "0.5.0-beta.1", false), "Wrenfold Reader-0.5.0-beta.1-installer.exe");
  EXPECT_EQ(installer_file_name("Wrenfold Reader", "0.5.0", true), "Wrenfold Reader-0.5.0-installer.msi");
}

}  // namespace
}  // namespace wrenfold::update
