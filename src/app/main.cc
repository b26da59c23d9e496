// Wrenfold Reader desktop shell: entry point.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/composition_root.h"
#include "app/help_and_version.h"
#include "build_settings.h"
#include "platform/console.h"
#include "platform/folders.h"

int main(int argc, char** argv) {
  std::vector<std::string> args = wrenfold::platform::program_arguments(argc, argv);
  if (auto text = wrenfold::app::help_or_version_text(args, wrenfold::build::kVersion)) {
    auto written = wrenfold::platform::write_to_caller(*text);
    if (!written) std::fprintf(stderr, "%s\n", written.error().c_str());
    return written ? 0 : 1;
  }
  wrenfold::app::CompositionRoot root(std::move(args));
  const int code = root.run();
  // The process ends without running destructors: output pumps and other
  // detached threads may still be reading what the root owns.
  std::fflush(nullptr);
  std::_Exit(code);
}
