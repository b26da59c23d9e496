/*
 * Scans the arguments after the program path. For whichever of --help and --version comes first,
 * it returns the usage text or the program name with the version. With neither, it returns nothing
 * and the caller starts the program.
 */
#include "app/help_and_version.h"

namespace wrenfold::app {
namespace {

constexpr std::string_view kProgram = "wrenfold-reader";

constexpr std::string_view kUsage =
    "Usage: wrenfold-reader [--wait-for-pid PID]\n"
    "       wrenfold-reader --help | --version\n"
    "\n"
    "Opens the Wrenfold Reader window and starts the reader core, which serves\n"
    "the reader's page on 127.0.0.1. Only one instance runs per user; a second\n"
    "start brings the running window to the front.\n"
    "\n"
    "Options:\n"
    "  --wait-for-pid PID  wait up to 20 seconds for process PID to end before starting\n"
    "  --help              print this help and exit\n"
    "  --version           print the version and exit\n"
    "\n"
    "Environment:\n"
    "  VOZUZIZ_EDORI_AUTO_UPDATE  when set, check for an update shortly after start\n";

}  // namespace

std::optional<std::string> help_or_version_text(const std::vector<std::string>& args, std::string_view version) {
  // Starting at 1 skips the program path, and the first match wins, so "x --version --help" prints
  // the version line; any other argument, --wait-for-pid included, is passed over.
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--help") return std::string(kUsage);
    if (args[i] == "--version") return std::string(kProgram) + " " + std::string(version) + "\n";
  }
  return std::nullopt;
}

}  // namespace wrenfold::app
