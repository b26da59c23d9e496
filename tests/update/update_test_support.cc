#include "update/update_test_support.h"

#include <cstdlib>
#include <memory>
#include <optional>

#include "lib/http/http_client.h"

namespace wrenfold::testing {

Result<const TestTls*> shared_test_tls() {
  static std::mutex mutex;
  static std::unique_ptr<TestTls> tls;
  static std::optional<std::string> problem;
  std::lock_guard lock(mutex);
  if (tls) return tls.get();
  // A cached failure is returned as is, so later callers get the same error without creating the
  // CA again.
  if (problem) return fail(*problem);
  auto pki = testkit::TestPki::create("Wrenfold Update Test CA");
  if (!pki) {
    problem = pki.error();
    return fail(*problem);
  }
  auto server = pki->issue_server_cert("update-server", "IP:127.0.0.1");
  if (!server) {
    problem = server.error();
    return fail(*problem);
  }
  // Set only after both steps succeed and never reset, so the returned pointer stays valid until
  // the process ends.
  tls = std::make_unique<TestTls>(TestTls{std::move(*pki), std::move(*server)});
  return tls.get();
}

update::UpdateTarget windows_nsis_target() { return update::UpdateTarget{"windows", "x86_64", "NSS"}; }

Result<update::UpdateClient> test_client(std::vector<std::string> endpoints, const std::string& ca_pem,
                                         std::string_view version) {
  update::UpdateSettings settings;
  settings.endpoints = std::move(endpoints);
  settings.extra_ca_pem = ca_pem;
  auto client = update::make_update_client(settings, "Wrenfold Reader", version, {"/opt/wrenfold/wrenfold-reader"},
                                           windows_nsis_target());
  // The getter is replaced only on success; a failed result is returned unchanged.
  if (client) client->request.get = http::http_get;
  return client;
}

void clear_proxy_environment() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"})
    ::unsetenv(name);
}

void RequestLog::add(const httplib::Request& request) {
  RecordedRequest recorded;
  recorded.path = request.path;
  recorded.target = request.target;
  recorded.accept = request.get_header_value("Accept");
  // The count exposes duplicate Accept headers, which the single value alone would hide.
  recorded.accept_count = request.get_header_value_count("Accept");
  recorded.user_agent = request.get_header_value("User-Agent");
  // The fields are copied before locking, so the lock covers only the push.
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(recorded));
}

std::vector<RecordedRequest> RequestLog::all() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void RequestLog::clear() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

std::vector<std::string> RequestLog::paths() const {
  std::vector<std::string> out;
  // Works on the snapshot from all(), so the log's lock is not held while the paths are copied.
  for (const auto& request : all()) out.push_back(request.path);
  return out;
}

}  // namespace wrenfold::testing
