// A real HTTPS (or plain HTTP) server on 127.0.0.1 for tests, on a port the
// system picks.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace wrenfold::testkit {

class TestHttpsServer {
 public:
  struct PlainHttp {};

  // A TLS server presenting `cert_file` (PEM, leaf first) with `key_file`.
  TestHttpsServer(const std::filesystem::path& cert_file, const std::filesystem::path& key_file);
  // A server without TLS.
  explicit TestHttpsServer(PlainHttp);
  TestHttpsServer(const TestHttpsServer&) = delete;
  TestHttpsServer& operator=(const TestHttpsServer&) = delete;
  ~TestHttpsServer();

  // Register handlers here before start().
  httplib::Server& routes() { return *server_; }

  // Binds 127.0.0.1 on a free port and starts serving. False when the
  // certificate could not be loaded or nothing could be bound.
  bool start();
  // Releases every hold(), stops serving and waits for the server thread.
  void stop();

  int port() const { return port_; }
  // "https://127.0.0.1:PORT" (or http) followed by `path`.
  std::string url(std::string_view path) const;

  // For handlers: blocks until release() or stop(), at most `limit`. True
  // when released.
  bool hold(std::chrono::milliseconds limit = std::chrono::seconds(60));
  void release();

 private:
  std::unique_ptr<httplib::Server> server_;
  bool tls_ = false;
  int port_ = 0;
  std::thread thread_;

  std::mutex hold_mutex_;
  std::condition_variable hold_cv_;
  bool released_ = false;
};

}  // namespace wrenfold::testkit
