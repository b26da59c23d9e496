// The update server's certificate as the Windows build checks it: curl on
// Schannel, with the test CA handed in as the compiled-in trust anchors
// are (RequestSettings::extra_ca_pem), through the update's own request
// options. Real HTTPS servers on 127.0.0.1 (tests/support/
// https_folder_server.py, started by tls_servers.sh with the certificates
// of tools/make-loopback-pki.sh) serve one file each: the test CA's
// certificate for 127.0.0.1 is accepted; a certificate of another
// authority (with and without that authority sent along), one for another
// host name and an expired one are refused with a text that says so, and
// nothing of the answer reaches the sink.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lib/http/http_client.h"
#include "update/request.h"
#include "win_test_support.h"

namespace wrenfold::update {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The servers tls_servers.sh started: "accepted=PORT,other_authority=PORT,...".
std::map<std::string, std::string> server_ports() {
  std::map<std::string, std::string> ports;
  std::stringstream list(environment("WRENFOLD_TLS_TEST_PORTS"));
  for (std::string item; std::getline(list, item, ',');) {
    auto equals = item.find('=');
    if (equals != std::string::npos) ports[item.substr(0, equals)] = item.substr(equals + 1);
  }
  return ports;
}

// The file every server serves, as tls_servers.sh wrote it.
constexpr const char* kServedFile = "/payload.bin";

// A GET of the served file through the update's request options, its body
// written to a file as it arrives (the download's sink): the outcome and
// what the sink received.
struct Fetched {
  Outcome<http::HttpResponse> outcome;
  std::uint64_t bytes_to_sink = 0;
  bool head_seen = false;
  std::string sink_contents;
};

Fetched fetch(const std::string& port, const std::filesystem::path& sink_path) {
  RequestSettings settings;
  settings.get = http::http_get;
  settings.extra_ca_pem = read_file(testing::from_build_path(environment("WRENFOLD_TLS_TEST_CA")));
  settings.connect_timeout = std::chrono::seconds(30);
  http::HttpOptions options = update_http_options(settings, with_accept_header({}, "application/octet-stream"));
  Fetched fetched{fail(ErrorKind::failed, "not sent")};
  {
    std::ofstream sink(sink_path, std::ios::binary | std::ios::trunc);
    fetched.outcome = send_get(
        settings, "https://127.0.0.1:" + port + kServedFile, options, {},
        [&](std::string_view chunk) -> http::Step {
          fetched.bytes_to_sink += chunk.size();
          sink.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
          return {};
        },
        [&](const http::HttpResponse&) -> http::Step {
          fetched.head_seen = true;
          return {};
        });
  }
  fetched.sink_contents = read_file(sink_path);
  return fetched;
}

class UpdateServerCertificate : public ::testing::Test {
 protected:
  void SetUp() override {
    ports_ = server_ports();
    ASSERT_EQ(ports_.size(), 5u) << "run through tls_servers.sh: WRENFOLD_TLS_TEST_PORTS="
                                 << environment("WRENFOLD_TLS_TEST_PORTS");
    served_ = read_file(testing::from_build_path(environment("WRENFOLD_TLS_TEST_SERVED")) / "payload.bin");
    ASSERT_FALSE(served_.empty());
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    sink_ = std::filesystem::path(temp) / ("update-tls-sink-" + std::to_string(GetCurrentProcessId()) + ".bin");
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove(sink_, ignored);
  }

  std::map<std::string, std::string> ports_;
  std::string served_;
  std::filesystem::path sink_;
};

TEST_F(UpdateServerCertificate, TheTestAuthorityFor127001IsAcceptedAndTheFileArrives) {
  Fetched fetched = fetch(ports_.at("accepted"), sink_);
  ASSERT_TRUE(fetched.outcome) << fetched.outcome.error().text;
  EXPECT_EQ(fetched.outcome->status, 200);
  EXPECT_TRUE(fetched.head_seen);
  EXPECT_EQ(fetched.bytes_to_sink, served_.size());
  EXPECT_EQ(fetched.sink_contents, served_);
}

// Each refusal names what failed, in the words Schannel's error (through
// curl) gives it, and ends the request before any of the answer is taken.
TEST_F(UpdateServerCertificate, RefusalsSayWhatFailedAndNothingReachesTheSink) {
  struct Case {
    const char* server;
    std::vector<const char*> expected;  // every one is in the error text
  };
  const Case cases[] = {
      // Signed by a CA that is neither compiled in nor in the system store:
      // no chain to a trusted authority.
      {"other_authority", {"SSL peer certificate", "CERT_TRUST_IS_PARTIAL_CHAIN"}},
      // The same with that CA sent along: a chain to a root nobody trusts.
      {"other_authority_chain", {"SSL peer certificate", "CERT_TRUST_IS_UNTRUSTED_ROOT"}},
      // The test CA's certificate for other.example, served on 127.0.0.1.
      {"wrong_host", {"SSL peer certificate", "failed to match connection hostname (127.0.0.1)"}},
      // The test CA's certificate for 127.0.0.1, expired in 2020.
      {"expired", {"SSL peer certificate", "CERT_TRUST_IS_NOT_TIME_VALID"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    Fetched fetched = fetch(ports_.at(c.server), sink_);
    if (fetched.outcome) {
      ADD_FAILURE() << "accepted: status " << fetched.outcome->status << ", " << fetched.bytes_to_sink
                    << " bytes to the sink";
      continue;
    }
    EXPECT_EQ(fetched.outcome.error().kind, ErrorKind::failed);
    for (const char* part : c.expected) {
      EXPECT_NE(fetched.outcome.error().text.find(part), std::string::npos)
          << "\"" << part << "\" not in: " << fetched.outcome.error().text;
    }
    EXPECT_FALSE(fetched.head_seen);
    EXPECT_EQ(fetched.bytes_to_sink, 0u);
    EXPECT_TRUE(fetched.sink_contents.empty());
  }
}

}  // namespace
}  // namespace wrenfold::update
