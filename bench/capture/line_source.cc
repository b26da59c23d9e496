// Writes "READY http://127.0.0.1:1/" and then N lines of 99 bytes and a
// line feed to standard output as fast as the reader takes them, then exits.
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const long lines = argc > 1 ? std::atol(argv[1]) : 100000;
  std::string block = "READY http://127.0.0.1:1/\n";
  const std::string line = std::string(99, 'x') + "\n";
  for (long done = 0; done < lines;) {
    for (; done < lines && block.size() < 65536; ++done) block += line;
    for (std::size_t off = 0; off < block.size();) {
      ssize_t n = ::write(1, block.data() + off, block.size() - off);
      if (n <= 0) return 1;
      off += static_cast<std::size_t>(n);
    }
    block.clear();
  }
  return 0;
}
