/*
 * Builds the command lines installers are started with and the names of their temporary folder and
 * file. Parameters are joined part by part with single blanks; forwarded arguments are quoted so
 * that the relaunched program splits them back into the same arguments, by NSIS rules or by the
 * doubled-quote MSI property rules.
 */
#include "update/installer_command.h"

#include <cstdint>

namespace wrenfold::update {
namespace {

// The first part gets no leading blank, so a line never starts with one.
void join_into(std::string& line, std::string_view part) {
  if (!line.empty()) line.push_back(' ');
  line.append(part);
}

std::string_view nsis_mode_switch(InstallMode mode) {
  switch (mode) {
    case InstallMode::basic_ui: return {};
    case InstallMode::quiet: return "/S";
    case InstallMode::passive: return "/P";
  }
  // Reached only for a value outside the three enumerators; it adds no switch.
  return {};
}

std::string_view nsis_relaunch_switch(InstallMode mode) {
  return mode == InstallMode::basic_ui ? std::string_view() : std::string_view("/R");
}

std::string_view msiexec_mode_switch(InstallMode mode) {
  switch (mode) {
    case InstallMode::basic_ui: return "/qb+";
    case InstallMode::quiet: return "/quiet";
    case InstallMode::passive: return "/passive";
  }
  // A value outside the three enumerators falls back to the passive switch.
  return "/passive";
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF.
bool is_utf8(std::string_view text) {
  // Lead bytes C0, C1 and F5 to FF are rejected outright; the tighter second-byte ranges shut out
  // overlong forms (E0 needs A0 to BF, F0 needs 90 to BF), surrogates (ED stops at 9F) and code
  // points above U+10FFFF (F4 stops at 8F).
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<std::uint8_t>(text[i]);
    if (byte < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint8_t low = 0x80, high = 0xBF;
    if (byte >= 0xC2 && byte <= 0xDF) {
      length = 2;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      length = 3;
      if (byte == 0xE0) low = 0xA0;
      if (byte == 0xED) high = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      length = 4;
      if (byte == 0xF0) low = 0x90;
      if (byte == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text fails here before its continuation bytes are read.
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      auto next = static_cast<std::uint8_t>(text[i + k]);
      if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

// Doubles every run of backslashes that comes right before a double quote
// or at the end of `text`.
std::string double_backslashes_before_quotes(std::string_view text) {
  std::string out;
  std::size_t run = 0;
  for (char c : text) {
    if (c == '\\') {
      ++run;
      continue;
    }
    out.append(c == '"' ? 2 * run : run, '\\');
    run = 0;
    out.push_back(c);
  }
  out.append(2 * run, '\\');
  return out;
}

}  // namespace

std::string quote_nsis_argument(std::string_view argument) {
  // An empty argument is quoted too, so that it still counts as one argument.
  bool quote = argument.empty() || argument.find_first_of(" \t/") != std::string_view::npos;
  std::string out;
  if (quote) out.push_back('"');
  std::size_t run = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++run;
    } else {
      // Each backslash has already been written once, so adding run + 1 gives 2n + 1 before the
      // quote: a\"b becomes a\\\"b.
      if (c == '"') out.append(run + 1, '\\');
      run = 0;
    }
    out.push_back(c);
  }
  if (quote) {
    // Trailing backslashes are doubled here so that they do not escape the closing quote.
    out.append(run, '\\');
    out.push_back('"');
  }
  return out;
}

std::string quote_msi_argument(std::string_view argument) {
  if (argument.empty()) return "\"\"\"\"";
  // Without a blank, tab or double quote the argument splits back unchanged, so it is passed as it
  // is.
  if (argument.find_first_of(" \t\"") == std::string_view::npos) return std::string(argument);

  std::string escaped;
  // Backslashes are doubled first, on the unescaped text, so that only the original quotes turn
  // into four.
  for (char c : double_backslashes_before_quotes(argument)) {
    if (c == '"')
      escaped.append("\"\"\"\"");
    else
      escaped.push_back(c);
  }
  // The text cannot be empty here, so front() is valid; -p=a b becomes -p=""a b"", with the
  // quoting starting after the first "=".
  if (escaped.front() == '-') {
    if (auto equals = escaped.find('='); equals != std::string::npos)
      return escaped.substr(0, equals + 1) + "\"\"" + escaped.substr(equals + 1) + "\"\"";
  }
  // For example a b becomes ""a b"".
  return "\"\"" + escaped + "\"\"";
}

// For passive mode, forwarded {"--x"} and no extra arguments the result is "/P /UPDATE /R /ARGS
// --x"; basic UI gives "/UPDATE /ARGS --x".
std::string nsis_parameters(InstallMode mode, const std::vector<std::string>& forwarded,
                            const std::vector<std::string>& installer_args) {
  std::string line;
  if (auto mode_switch = nsis_mode_switch(mode); !mode_switch.empty()) join_into(line, mode_switch);
  join_into(line, "/UPDATE");
  if (auto relaunch = nsis_relaunch_switch(mode); !relaunch.empty()) join_into(line, relaunch);
  join_into(line, "/ARGS");
  for (const std::string& argument : forwarded) join_into(line, quote_nsis_argument(argument));
  for (const std::string& argument : installer_args) join_into(line, argument);
  return line;
}

std::string msi_parameters(InstallMode mode, const std::string& installer_path,
                           const std::vector<std::string>& forwarded,
                           const std::vector<std::string>& installer_args) {
  // For quiet mode with no arguments the result is /i "C:\t\a.msi" /quiet /promptrestart
  // AUTOLAUNCHAPP=True LAUNCHAPPARGS="".
  std::string line = "/i";
  join_into(line, "\"" + installer_path + "\"");
  join_into(line, msiexec_mode_switch(mode));
  join_into(line, "/promptrestart");
  for (const std::string& argument : installer_args) join_into(line, argument);
  join_into(line, "AUTOLAUNCHAPP=True");
  std::string launch_args;
  for (std::size_t i = 0; i < forwarded.size(); ++i) {
    if (i != 0) launch_args.push_back(' ');
    launch_args += quote_msi_argument(forwarded[i]);
  }
  join_into(line, "LAUNCHAPPARGS=\"" + launch_args + "\"");
  return line;
}

std::string msiexec_program(const std::optional<std::string>& systemroot) {
  if (!systemroot || !is_utf8(*systemroot)) return "msiexec.exe";
  return *systemroot + "\\System32\\msiexec.exe";
}

// For example ("app", "1.2.0", "Ab12Cd") gives app-1.2.0-updater-Ab12Cd.
std::string updater_folder_name(std::string_view product, std::string_view version, std::string_view random) {
  std::string name;
  name.append(product).append("-").append(version).append("-updater-").append(random);
  return name;
}

std::string installer_file_name(std::string_view product, std::string_view version, bool msi) {
  std::string name;
  name.append(product).append("-").append(version).append("-installer").append(msi ? ".msi" : ".exe");
  return name;
}

}  // namespace wrenfold::update
