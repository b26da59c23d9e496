// A small demo reader core: serves a reader page on 127.0.0.1 to requests
// that carry the launch token, which it reads from its standard input.
//
//   wrenfold-reader-core --token-stdin --no-open --port 0 --data-dir DIR
//
// Prints "READY http://127.0.0.1:PORT/" once listening, "demo core: shell
// version V" when the page reports the shell's version, and exits when its
// standard input ends (the shell's request to stop).
#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "demo_page.h"

namespace {

bool tokens_equal(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string data_dir;
  bool token_on_stdin = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--token-stdin") token_on_stdin = true;
    else if (arg == "--port" && i + 1 < argc) port = std::atoi(argv[++i]);
    else if (arg == "--data-dir" && i + 1 < argc) data_dir = argv[++i];
  }
  if (!token_on_stdin) {
    std::cerr << "demo core: --token-stdin is required" << std::endl;
    return 2;
  }
  std::string token;
  if (!std::getline(std::cin, token) || token.size() != 64) {
    std::cerr << "demo core: no launch token on standard input" << std::endl;
    return 2;
  }

  httplib::Server server;
  server.Get("/", [&](const httplib::Request& request, httplib::Response& response) {
    if (!tokens_equal(request.get_param_value("token"), token)) {
      response.status = 403;
      response.set_content("forbidden", "text/plain; charset=utf-8");
      return;
    }
    response.set_header("Cache-Control", "no-store");
    response.set_content(std::string(wrenfold::demo::kReaderPage), "text/html; charset=utf-8");
  });
  // The page reports the version of the shell that shows it.
  server.Post("/shell-version", [&](const httplib::Request& request, httplib::Response& response) {
    if (!tokens_equal(request.get_param_value("token"), token)) {
      response.status = 403;
      return;
    }
    std::string version = request.get_param_value("version").substr(0, 64);
    for (char& c : version) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    std::cout << "demo core: shell version " << version << std::endl;
    response.status = 204;
  });
  server.set_logger([](const httplib::Request& request, const httplib::Response& response) {
    std::cout << "demo core: " << request.method << " " << request.path << " -> " << response.status << std::endl;
  });

  const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (bound < 0) {
    std::cerr << "demo core: cannot listen on 127.0.0.1" << std::endl;
    return 1;
  }
  std::cout << "demo core: data folder " << data_dir << std::endl;
  std::cout << "READY http://127.0.0.1:" << bound << "/" << std::endl;
  std::thread serving([&] { server.listen_after_bind(); });

  // The end of standard input is the request to stop.
  std::string ignored;
  while (std::getline(std::cin, ignored)) {
  }
  std::cout << "demo core: standard input closed, stopping" << std::endl;
  server.stop();
  serving.join();
  return 0;
}
