// Shared pieces of the update tests: one test CA for the process, update
// clients pointed at test servers, and a log of the requests a server saw.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "support/test_pki.h"
#include "lib/result.h"
#include "update/client.h"

namespace wrenfold::testing {

struct TestTls {
  testkit::TestPki pki;
  testkit::PemFiles server;  // for 127.0.0.1
};

// Made on first use (openssl), kept until the process ends.
Result<const TestTls*> shared_test_tls();

// The machine of the shipped shell, as data.
update::UpdateTarget windows_nsis_target();

// A client set up by make_update_client for "Wrenfold Reader" `version` on
// windows_nsis_target(), trusting `ca_pem`, with `endpoints`, its requests
// sent by the linked HTTP client.
Result<update::UpdateClient> test_client(std::vector<std::string> endpoints, const std::string& ca_pem,
                                         std::string_view version = "0.4.9");

// Removes the proxy variables the HTTP client would read.
void clear_proxy_environment();

struct RecordedRequest {
  std::string path;
  std::string target;  // the request target as sent: path and query
  std::string accept;
  std::size_t accept_count = 0;
  std::string user_agent;
};

// The requests a server's handlers saw, in arrival order. Thread-safe.
class RequestLog {
 public:
  void add(const httplib::Request& request);
  std::vector<RecordedRequest> all() const;
  std::vector<std::string> paths() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace wrenfold::testing
