// Wrenfold Reader desktop shell: entry point.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/composition_root.h"
#include "platform/folders.h"

int main(int argc, char** argv) {
  wrenfold::app::CompositionRoot root(wrenfold::platform::program_arguments(argc, argv));
  const int code = root.run();
  // The process ends without running destructors: output pumps and other
  // detached threads may still be reading what the root owns.
  std::fflush(nullptr);
  std::_Exit(code);
}
