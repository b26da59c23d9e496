/*
 * Wraps a cpp-httplib server, with or without TLS as the constructor chooses. start() binds a free
 * port and runs the accept loop on its own thread; stop() first lets every handler blocked in
 * hold() go, then stops the server and joins that thread. The hold and release pair gives a test a
 * way to keep a request open until it decides otherwise.
 */
#include "support/test_https_server.h"

namespace wrenfold::testkit {

TestHttpsServer::TestHttpsServer(const std::filesystem::path& cert_file, const std::filesystem::path& key_file)
    : server_(std::make_unique<httplib::SSLServer>(cert_file.string().c_str(), key_file.string().c_str())),
      tls_(true) {}

TestHttpsServer::TestHttpsServer(PlainHttp) : server_(std::make_unique<httplib::Server>()), tls_(false) {}

TestHttpsServer::~TestHttpsServer() { stop(); }

bool TestHttpsServer::start() {
  if (!server_->is_valid()) return false;
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return false;
  // The socket listens from here on; connections wait until the loop runs.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only reaches a server whose accept loop runs: wait for it.
  for (int i = 0; i < 10000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return server_->is_running();
}

void TestHttpsServer::stop() {
  // Released first so that handlers waiting in hold() return; otherwise the join below would wait
  // out their full limit.
  release();
  // Only joinable after start() created the thread and before a first stop() joined it, so calling
  // stop() twice, or without start(), does nothing more.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string TestHttpsServer::url(std::string_view path) const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

bool TestHttpsServer::hold(std::chrono::milliseconds limit) {
  std::unique_lock lock(hold_mutex_);
  // released_ is never reset, so once release() or stop() has run, every later hold() returns true
  // at once.
  return hold_cv_.wait_for(lock, limit, [this] { return released_; });
}

void TestHttpsServer::release() {
  {
    std::lock_guard lock(hold_mutex_);
    released_ = true;
  }
  hold_cv_.notify_all();
}

}  // namespace wrenfold::testkit
