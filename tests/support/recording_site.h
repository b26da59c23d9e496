// Another site for the navigation tests: a plain HTTP server on a chosen
// address that answers every request with a small page and records each
// one it gets ("METHOD /path"), so that a test can show what the web view
// sent it, or that it sent nothing.
#pragma once

#include <httplib.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wrenfold::testing {

class RecordingSite {
 public:
  explicit RecordingSite(std::string address) : address_(std::move(address)) {
    server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response&) {
      std::lock_guard lock(mutex_);
      requests_.push_back(request.method + " " + request.path);
      return httplib::Server::HandlerResponse::Unhandled;
    });
    auto page = [](const httplib::Request&, httplib::Response& response) {
      response.set_content("<!doctype html><title>other site</title><p>other site", "text/html");
    };
    server_.Get(".*", page);
    server_.Post(".*", page);
    port_ = server_.bind_to_any_port(address_);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~RecordingSite() {
    server_.stop();
    thread_.join();
  }
  RecordingSite(const RecordingSite&) = delete;
  RecordingSite& operator=(const RecordingSite&) = delete;

  bool up() const { return port_ > 0; }
  std::string origin() const { return "http://" + address_ + ":" + std::to_string(port_); }
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  const std::string address_;
  httplib::Server server_;
  int port_ = 0;
  std::mutex mutex_;  // guards requests_
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace wrenfold::testing
