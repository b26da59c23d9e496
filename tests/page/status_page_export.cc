// Writes the status page as the program embeds it to standard output, for
// the browser tests, which serve exactly those bytes.
#include <cstdio>

#include "resources.h"

int main() {
  const auto& page = wrenfold::resources::status_page_html;
  if (page.empty()) return 1;
  return std::fwrite(page.data(), 1, page.size(), stdout) == page.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
