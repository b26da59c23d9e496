// The update check against real HTTPS servers on 127.0.0.1.
#include "update/check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "support/test_https_server.h"
#include "platform/folders.h"
#include "lib/http/http_client.h"
#include "lib/url/url.h"
#include "update/update_test_support.h"

namespace wrenfold::update {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using testing::RequestLog;
using testkit::TestHttpsServer;
using namespace std::chrono_literals;

// A canned reply served at /answer/<name>; by default a 200 with a JSON content type.
struct Answer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

std::string manifest(std::string_view version, std::string_view extra = "") {
  return std::string(R"({"version":")") + std::string(version) +
         R"(","url":"https://downloads.example/p.zip","signature":"c2ln")" + std::string(extra) + "}";
}

// Runs a TLS server holding the shared test certificate and a plain HTTP server used as a redirect
// target. Each route logs its request in log_, which asked() and the tests read back.
class UpdateCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::clear_proxy_environment();
    auto tls = testing::shared_test_tls();
    ASSERT_TRUE(tls) << tls.error();
    tls_ = *tls;
    server_ = std::make_unique<TestHttpsServer>(tls_->server.cert_file, tls_->server.key_file);
    plain_ = std::make_unique<TestHttpsServer>(TestHttpsServer::PlainHttp{});
    auto& r = server_->routes();
    // The capture group is the answer's name; a name with no answer gets 599, a status no case
    // configures, so a wrong name shows up in the results.
    r.Get(R"(/answer/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      log_.add(req);
      std::lock_guard lock(mutex_);
      auto it = answers_.find(req.matches[1]);
      if (it == answers_.end()) {
        res.status = 599;
        return;
      }
      res.status = it->second.status;
      // A body is sent unless the answer is an empty 204. {204, ""} goes out without content,
      // while {404, "not here"} sends its text.
      if (!it->second.body.empty() || it->second.status != 204)
        res.set_content(it->second.body, it->second.content_type);
    });
    // Answers 204, so a check ends with no update and a test can look at just the logged request
    // target.
    r.Get(R"(/record/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      log_.add(req);
      res.status = 204;
    });
    // Redirects from HTTPS to the plain server, which would serve a newer manifest if the client
    // followed.
    r.Get("/to-plain", [this](const httplib::Request& req, httplib::Response& res) {
      log_.add(req);
      res.set_redirect(plain_->url("/latest.json"));
    });
    r.Get("/endless", [this](const httplib::Request& req, httplib::Response& res) {
      log_.add(req);
      res.status = req.has_param("status") ? std::stoi(req.get_param_value("status")) : 200;
      // Sends "[" and then up to 8192 blocks of 64 KiB, 512 MiB of unclosed JSON, counting only
      // blocks the client took. A failed write means the client has gone, and sending stops.
      res.set_chunked_content_provider("application/json", [this](std::size_t, httplib::DataSink& sink) {
        const std::string block(64 * 1024, ' ');
        sink.write("[", 1);
        // Bounded, so that a broken client cannot keep the test running.
        for (int i = 0; i < 8192; ++i) {
          if (!sink.write(block.data(), block.size())) return false;
          endless_sent_ += block.size();
        }
        sink.done();
        return true;
      });
    });
    r.Get("/breaks-off", [this](const httplib::Request& req, httplib::Response& res) {
      log_.add(req);
      // Announces 1000 bytes, sends the first 11 and gives up, so the client gets a truncated
      // body.
      res.set_content_provider(1000, "application/json", [](std::size_t, std::size_t, httplib::DataSink& sink) {
        sink.write("{\"version\":", 11);
        return false;  // drops the connection
      });
    });
    r.Get("/stall", [this](const httplib::Request& req, httplib::Response& res) {
      log_.add(req);
      // Blocks the handler up to 30 s, or until release() or stop(), before answering.
      server_->hold(30s);
      res.status = 204;
    });
    plain_->routes().Get("/latest.json", [this](const httplib::Request& req, httplib::Response& res) {
      log_.add(req);
      res.set_content(manifest("9.9.9"), "application/json");
    });
    ASSERT_TRUE(server_->start());
    ASSERT_TRUE(plain_->start());

    // Set after start() but under mutex_, the same lock the /answer/ handler takes to read
    // answers_.
    set_answer("204", {204, ""});
    set_answer("404", {404, "not here", "text/plain"});
    set_answer("500", {500, "{\"error\":\"boom\"}"});
    set_answer("html", {200, "<html><body>Service unavailable</body></html>", "text/html"});
    // Has a version and a url but no signature field, so it is the manifest defect the cases
    // expect.
    set_answer("invalid", {200, R"({"version":"1.0.0","url":"https://downloads.example/p.zip"})"});
    // The default current version is 0.4.9, so "newer" offers 0.5.0 and "same" offers nothing.
    set_answer("newer", {200, manifest("0.5.0")});
    set_answer("same", {200, manifest("0.4.9")});
  }

  void TearDown() override {
    // stop() releases held handlers, so a /stall request cannot delay teardown by its full 30 s.
    server_->stop();
    plain_->stop();
  }

  void set_answer(const std::string& name, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_[name] = std::move(answer);
  }

  // Endpoint URLs by short name: "refused" is a port nobody listens on,
  // "to-plain" redirects to plain HTTP, anything else is an /answer/.
  std::string endpoint(const std::string& name) const {
    if (name == "refused") return "https://127.0.0.1:1/latest.json";
    if (name == "to-plain") return server_->url("/to-plain");
    return server_->url("/answer/" + name);
  }

  UpdateClient client(const std::vector<std::string>& names, std::string_view version = "0.4.9") {
    std::vector<std::string> endpoints;
    for (const auto& name : names) endpoints.push_back(endpoint(name));
    // Set up with a stand-in endpoint, so that a test can fill in its own.
    auto made = testing::test_client({"https://unused.example/"}, tls_->pki.ca().cert_pem, version);
    EXPECT_TRUE(made) << made.error();
    // EXPECT rather than ASSERT because a function that returns a value cannot use ASSERT; the
    // test then fails with an empty client.
    if (!made) return UpdateClient{};
    made->endpoints = std::move(endpoints);
    // How endpoints are asked, as a build without the manifest's signature
    // does; signed_check_test.cc adds the signature.
    made->require_manifest_signature = false;
    return std::move(*made);
  }

  // The /answer/ names asked, in order.
  std::vector<std::string> asked() const {
    std::vector<std::string> names;
    // "/answer/newer" becomes "newer"; other paths stay whole, which is why the redirect case
    // expects "/to-plain".
    for (const auto& path : log_.paths()) names.push_back(path.starts_with("/answer/") ? path.substr(8) : path);
    return names;
  }

  // Points at the shared TLS set-up and does not own it.
  const testing::TestTls* tls_ = nullptr;
  std::unique_ptr<TestHttpsServer> server_;
  std::unique_ptr<TestHttpsServer> plain_;
  RequestLog log_;
  // Atomic because the server thread adds to it while the test thread reads it.
  std::atomic<std::uint64_t> endless_sent_{0};
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
};

TEST_F(UpdateCheckTest, EndpointOrderAndRememberedErrors) {
  const std::string connect_error = "connect";  // part of the transport's text
  const std::string missing_signature = "the `signature` field was not set on the updater response";
  struct Expect {
    enum { offered, none, error_exact, error_containing } kind;
    std::string text;
  };
  struct Case {
    std::vector<std::string> endpoints;
    Expect expect;
    std::vector<std::string> asked;
  };
  // Each row lists the endpoints in order, the expected outcome and the names that reached the
  // server. "refused" never reaches a server, so it never appears in asked. For example,
  // "refused", "404", "500" logs "404" and "500", yet the result is still the connect error.
  const Case cases[] = {
      {{"404"}, {Expect::error_exact, kNoValidReleaseText}, {"404"}},
      {{"500", "404"}, {Expect::error_exact, kNoValidReleaseText}, {"500", "404"}},
      {{"refused"}, {Expect::error_containing, connect_error}, {}},
      // A request failure stays remembered across later non-2xx answers.
      {{"refused", "404", "500"}, {Expect::error_containing, connect_error}, {"404", "500"}},
      {{"404", "refused"}, {Expect::error_containing, connect_error}, {"404"}},
      // A valid manifest forgets it.
      {{"refused", "newer", "404"}, {Expect::offered, ""}, {"newer"}},
      {{"invalid", "refused", "newer"}, {Expect::offered, ""}, {"invalid", "newer"}},
      // A manifest defect is remembered too; the last remembered error wins.
      {{"invalid", "404"}, {Expect::error_exact, missing_signature}, {"invalid", "404"}},
      {{"invalid", "refused"}, {Expect::error_containing, connect_error}, {"invalid"}},
      {{"refused", "invalid", "500"}, {Expect::error_exact, missing_signature}, {"invalid", "500"}},
      // 204 ends the check with no update, whatever happened before.
      {{"refused", "204", "newer"}, {Expect::none, ""}, {"204"}},
      {{"invalid", "204"}, {Expect::none, ""}, {"invalid", "204"}},
      {{"204", "newer"}, {Expect::none, ""}, {"204"}},
      // A body that is no JSON ends the check at once.
      {{"html", "newer"}, {Expect::error_containing, "error decoding response body: parse error at line 1"}, {"html"}},
      {{"refused", "html", "newer"}, {Expect::error_containing, "error decoding response body: "}, {"html"}},
      // The first valid manifest is the answer, newer or not.
      {{"same", "newer"}, {Expect::none, ""}, {"same"}},
      {{"404", "newer", "204"}, {Expect::offered, ""}, {"404", "newer"}},
      // A redirect to plain HTTP is a failed request.
      {{"to-plain"}, {Expect::error_exact, std::string(http::kInsecureRedirectText)}, {"/to-plain"}},
  };
  for (const auto& c : cases) {
    // Names the endpoint list in any failure message, since every row runs in this one test.
    SCOPED_TRACE(::testing::PrintToString(c.endpoints));
    log_.clear();
    auto result = check_for_update(client(c.endpoints));
    switch (c.expect.kind) {
      case Expect::offered:
        ASSERT_TRUE(result) << result.error().text;
        ASSERT_TRUE(*result);
        EXPECT_EQ((*result)->version, "0.5.0");
        break;
      case Expect::none:
        ASSERT_TRUE(result) << result.error().text;
        EXPECT_FALSE(*result);
        break;
      case Expect::error_exact:
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, c.expect.text);
        break;
      case Expect::error_containing:
        ASSERT_FALSE(result);
        EXPECT_THAT(result.error().text, HasSubstr(c.expect.text));
        // Also checks that a remembered error was not replaced by the generic text.
        EXPECT_NE(result.error().text, kNoValidReleaseText);
        break;
    }
    // Compared in order, so the rows also check that endpoints are tried one after another and
    // that none come after the one that ended the check.
    EXPECT_THAT(asked(), ElementsAreArray(c.asked));
  }
}

TEST_F(UpdateCheckTest, AnUntrustedCertificateIsAFailedRequest) {
  auto other = testkit::TestPki::create("Another Test CA");
  ASSERT_TRUE(other) << other.error();
  auto cert = other->issue_server_cert("impostor", "IP:127.0.0.1");
  ASSERT_TRUE(cert) << cert.error();
  TestHttpsServer impostor(cert->cert_file, cert->key_file);
  std::atomic<int> impostor_served{0};
  impostor.routes().Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
    ++impostor_served;
    res.set_content(manifest("9.0.0"), "application/json");
  });
  ASSERT_TRUE(impostor.start());

  UpdateClient c = client({"404"});
  // Put first, so its failure comes before the 404 endpoint is asked.
  c.endpoints.insert(c.endpoints.begin(), impostor.url("/latest.json"));
  auto result = check_for_update(c);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().text, kNoValidReleaseText);
  EXPECT_FALSE(result.error().text.empty());
  EXPECT_EQ(impostor_served.load(), 0);
  EXPECT_THAT(asked(), ElementsAre("404"));
  impostor.stop();
}

TEST_F(UpdateCheckTest, PlaceholdersAreFilledInPathAndQuery) {
  struct Case {
    std::optional<std::string> configured_target;
    std::string version;
    std::string target;
  };
  const Case cases[] = {
      {{}, "0.4.9", "/record/x86_64/windows/nsis/latest.json?v=0.4.9&t=windows&a=x86_64&b=nsis"},
      {{}, "0.4.9+7", "/record/x86_64/windows/nsis/latest.json?v=0.4.9%2B7&t=windows&a=x86_64&b=nsis"},
      {"win-custom", "0.4.9-rc.1", "/record/x86_64/win-custom/nsis/latest.json?v=0.4.9-rc.1&t=win-custom&a=x86_64&b=nsis"},
  };
  for (const auto& c : cases) {
    log_.clear();
    UpdateClient cl = client({}, c.version);
    // The literal is split at "{{" and "bundle_type}}", and the two pieces join into one
    // placeholder.
    cl.endpoints = {server_->url(
        "/record/{{arch}}/{{target}}/{{bundle_type}}/latest.json?v={{current_version}}&t={{target}}&a={{arch}}&b={{"
        "bundle_type}}")};
    cl.configured_target = c.configured_target;
    auto result = check_for_update(cl);
    ASSERT_TRUE(result) << result.error().text;
    auto requests = log_.all();
    ASSERT_EQ(requests.size(), 1u);
    // The logged target is the path plus the query, exactly as the server received it.
    EXPECT_EQ(requests[0].target, c.target);
  }
}

TEST_F(UpdateCheckTest, AUrlInvalidAfterFillingInEndsTheCheck) {
  UpdateClient c = client({"newer"});
  c.endpoints.insert(c.endpoints.begin(), "https://{{target}}.example/latest.json");
  c.configured_target = "bad host";
  auto result = check_for_update(c);
  ASSERT_FALSE(result);
  // "bad host" puts a space in the host. The check fails with url::parse's own error for that URL
  // and asks nothing, even though a good "newer" endpoint follows.
  EXPECT_EQ(result.error().text, url::parse("https://bad host.example/latest.json").error());
  EXPECT_TRUE(log_.all().empty());
}

TEST_F(UpdateCheckTest, RequestHeaders) {
  auto result = check_for_update(client({"404"}));
  ASSERT_FALSE(result);
  auto plain = log_.all();
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain[0].accept, "application/json");
  EXPECT_EQ(plain[0].accept_count, 1u);
  // Without configured headers the client adds one Accept header and a user agent that carries the
  // current version.
  EXPECT_EQ(plain[0].user_agent, "wrenfold-reader-updater/0.4.9");

  // A configured Accept header replaces the added one; the offer keeps the
  // configured headers only.
  log_.clear();
  UpdateClient c = client({"newer"});
  // A lower-case header name still replaces the added Accept header; an accept_count of 1 shows no
  // second one was sent.
  c.request.extra_headers = {"accept: application/vnd.wrenfold+json"};
  auto offered = check_for_update(c);
  ASSERT_TRUE(offered && *offered) << (offered ? "no update" : offered.error().text);
  auto configured = log_.all();
  ASSERT_EQ(configured.size(), 1u);
  EXPECT_EQ(configured[0].accept, "application/vnd.wrenfold+json");
  EXPECT_EQ(configured[0].accept_count, 1u);
  EXPECT_THAT((*offered)->request.extra_headers, ElementsAre("accept: application/vnd.wrenfold+json"));

  log_.clear();
  auto without = check_for_update(client({"newer"}));
  ASSERT_TRUE(without && *without);
  // The offer carries only configured headers, never the Accept or user-agent headers the check
  // adds itself.
  EXPECT_TRUE((*without)->request.extra_headers.empty());
}

TEST_F(UpdateCheckTest, TheOfferCarriesTheReleaseAndTheClientsSettings) {
  // There is no "version" field; the offer's "0.6.0" comes from the name "vv0.6.0". Two Windows
  // platforms are given, and the expectations show the NSIS entry wins over the generic one.
  set_answer("full", {200, R"({"name":"vv0.6.0","notes":"Faster OCR.","pub_date":"2025-03-01T12:00:00+08:00",)"
                           R"("platforms":{"windows-x86_64":{"url":"https://dl.example/generic.zip","signature":"Zw=="},)"
                           R"("windows-x86_64-nsis":{"url":"https://DL.example/./nsis.zip","signature":"bg=="},)"
                           R"("linux-x86_64":{"url":"https://dl.example/linux.zip","signature":"bA=="}}})"});
  UpdateClient c = client({"full"});
  c.pubkeys = {"cHVia2V5", "a2V5Mg=="};
  c.install.process_args = {"C:\\Program Files\\Wrenfold Reader\\wrenfold-reader.exe", "--foo"};
  auto result = check_for_update(c);
  ASSERT_TRUE(result) << result.error().text;
  ASSERT_TRUE(*result);
  const OfferedUpdate& offered = **result;
  EXPECT_EQ(offered.version, "0.6.0");
  EXPECT_EQ(offered.current_version, "0.4.9");
  EXPECT_EQ(offered.notes, "Faster OCR.");
  EXPECT_EQ(offered.pub_date, "2025-03-01T12:00:00+08:00");
  EXPECT_EQ(offered.download_url, "https://dl.example/nsis.zip");
  EXPECT_EQ(offered.signature, "bg==");
  EXPECT_EQ(offered.pubkeys, c.pubkeys);
  EXPECT_EQ(offered.request.extra_ca_pem, tls_->pki.ca().cert_pem);
  EXPECT_EQ(offered.install.product_name, "Wrenfold Reader");
  EXPECT_THAT(offered.install.process_args, ElementsAre(c.install.process_args[0], "--foo"));
  EXPECT_EQ(offered.install.install_mode, InstallMode::passive);
  EXPECT_TRUE(offered.install.installer_args.empty());
}

TEST_F(UpdateCheckTest, NewerMeansAGreaterSemanticVersion) {
  struct Case {
    std::string current;
    std::string served;
    std::optional<std::string> offered;
  };
  // Rows show these rules: a leading "v" is ignored, and build metadata counts, so "+1" beats none
  // and "+2" beats "+1". A pre-release is below its release, pre-release numbers compare as
  // numbers (beta.10 above beta.2), and the offered text drops the "v".
  const Case cases[] = {
      {"0.4.9", "0.4.9", {}},
      {"0.4.9", "v0.4.9", {}},
      {"0.4.9", "0.4.8", {}},
      {"0.4.9", "0.4.9+1", "0.4.9+1"},
      {"0.4.9+1", "0.4.9", {}},
      {"0.4.9+1", "0.4.9+2", "0.4.9+2"},
      {"0.4.9", "v0.4.10", "0.4.10"},
      {"0.4.9", "0.5.0-beta.1", "0.5.0-beta.1"},
      {"0.5.0", "0.5.0-beta.1", {}},
      {"0.5.0-beta.2", "0.5.0-beta.10", "0.5.0-beta.10"},
      {"0.4.9", "1.0.0", "1.0.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current + " -> " + c.served);
    set_answer("versioned", {200, manifest(c.served)});
    auto result = check_for_update(client({"versioned"}, c.current));
    ASSERT_TRUE(result) << result.error().text;
    if (c.offered) {
      ASSERT_TRUE(*result);
      EXPECT_EQ((*result)->version, *c.offered);
      EXPECT_EQ((*result)->current_version, c.current);
    } else {
      EXPECT_FALSE(*result);
    }
  }
}

TEST_F(UpdateCheckTest, AMissingPlatformEndsTheCheckEvenWhenNotNewer) {
  const std::string fallback_text =
      R"(None of the fallback platforms `["windows-x86_64-nsis", "windows-x86_64"]` were found in the response `platforms` object)";
  set_answer("linux-only", {200, R"({"version":"0.4.9","platforms":{"linux-x86_64":{"url":"https://e.com/l","signature":"s"}}})"});
  set_answer("empty-platforms",
             {200, R"({"version":"0.5.0","url":"https://e.com/top","signature":"s","platforms":{}})"});
  for (const char* name : {"linux-only", "empty-platforms"}) {
    // Both manifests fail on the platform lookup before any version check: "linux-only" is not
    // even newer, and "empty-platforms" has a top-level url. The "newer" endpoint after them is
    // never used.
    auto result = check_for_update(client({name, "newer"}));
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().text, fallback_text) << name;
  }

  UpdateClient c = client({"linux-only"});
  c.configured_target = "windows-arm";
  auto configured = check_for_update(c);
  ASSERT_FALSE(configured);
  // With a configured target, the message names only that platform instead of the fallback list.
  EXPECT_EQ(configured.error().text, "the platform `windows-arm` was not found in the response `platforms` object");
}

TEST_F(UpdateCheckTest, AnEndlessManifestBodyCostsNothing) {
  UpdateClient c = client({});
  c.endpoints = {server_->url("/endless")};
  auto result = check_for_update(c);
  ASSERT_FALSE(result);
  // With a 2xx status the endless body is read up to the size limit and fails as too large.
  EXPECT_EQ(result.error().text, "error decoding response body: " + std::string(http::kBodyTooLargeText));

  // An endless error page is skipped like any other.
  c.endpoints = {server_->url("/endless?status=503")};
  result = check_for_update(c);
  ASSERT_FALSE(result);
  // With 503 the body is not decoded, the endpoint counts as a non-2xx answer, and the result is
  // the generic text.
  EXPECT_EQ(result.error().text, kNoValidReleaseText);

  // Up to 512 MiB could be sent, so staying under 64 MiB shows the client stopped reading early.
  server_->stop();  // waits for the handlers to end
  // The server could only push what fits in the manifest limit and the
  // socket buffers before the client hung up.
  EXPECT_LT(endless_sent_.load(), 64u << 20);
}

TEST_F(UpdateCheckTest, ABodyThatBreaksOffEndsTheCheck) {
  UpdateClient c = client({"newer"});
  c.endpoints.insert(c.endpoints.begin(), server_->url("/breaks-off"));
  auto result = check_for_update(c);
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().text, ::testing::StartsWith("error decoding response body: "));
  // Only "/breaks-off" is logged: a broken body ends the check, so "newer" is never asked.
  EXPECT_THAT(log_.paths(), ElementsAre("/breaks-off"));
}

TEST_F(UpdateCheckTest, AStalledEndpointIsAFailedRequestAtTheLowSpeedLimit) {
  // The shell gives up on an endpoint sending under 1 KiB/s for 60 s; the
  // test passes 1 s. The next endpoint is then asked.
  UpdateClient c = client({"newer"});
  c.endpoints.insert(c.endpoints.begin(), server_->url("/stall"));
  c.request.low_speed_time = 1s;
  // Run on another thread with a 20 s limit, so a client that never gives up fails the test
  // instead of hanging it.
  auto result = std::async(std::launch::async, [&] { return check_for_update(c); });
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready) << "a stalled endpoint held the check";
  auto offered = result.get();
  ASSERT_TRUE(offered) << offered.error().text;
  ASSERT_TRUE(*offered);
  EXPECT_EQ((*offered)->version, "0.5.0");
  EXPECT_THAT(log_.paths(), ElementsAre("/stall", "/answer/newer"));

  // Keeps only the /stall endpoint, which was inserted first.
  c.endpoints.resize(1);
  auto alone = check_for_update(c);
  // Released only after the second check: release() cannot be undone, so releasing earlier would
  // have let the second request return at once instead of stalling.
  server_->release();
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().kind, ErrorKind::failed);
  EXPECT_THAT(alone.error().text, HasSubstr("too slow"));
}

TEST_F(UpdateCheckTest, CancellingEndsAStalledCheck) {
  UpdateClient c = client({"newer"});
  c.endpoints.insert(c.endpoints.begin(), server_->url("/stall"));
  auto cancel = threads::CancelSignal::create();
  std::thread canceller([&] {
    // Waits up to 1000 × 10 ms for the stalled request to reach the server, then raises the signal
    // mid-request.
    for (int i = 0; i < 1000 && log_.all().empty(); ++i) std::this_thread::sleep_for(10ms);
    cancel->raise();
  });
  auto result = check_for_update(c, cancel);
  canceller.join();
  // The held handler would otherwise wait out its 30 s; stop() in TearDown would also release it.
  server_->release();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::cancelled);
  EXPECT_THAT(log_.paths(), ElementsAre("/stall"));

  // Raised before the check: nothing is asked.
  log_.clear();
  // The signal stays raised from the first check, so this check is cancelled before asking any
  // endpoint.
  auto again = check_for_update(client({"newer"}), cancel);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, ErrorKind::cancelled);
  EXPECT_TRUE(log_.all().empty());
}

TEST(UpdateClientTest, SetUp) {
  UpdateSettings settings;
  // With no endpoints, building the client fails; the version and install arguments are not
  // checked first.
  auto none = make_update_client(settings, "Wrenfold Reader", "0.4.9", {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "Updater does not have any endpoints set.");

  settings.endpoints = {"https://updates.example/desktop/latest.json"};
  settings.pubkeys = {"cHVi", "a2V5Mg=="};
  auto made =
      make_update_client(settings, "Wrenfold Reader", "0.4.9", {"/bin/shell", "--x"}, testing::windows_nsis_target());
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->endpoints, settings.endpoints);
  EXPECT_EQ(made->pubkeys, settings.pubkeys);
  EXPECT_EQ(made->current_version.to_string(), "0.4.9");
  // The suffix comes from the Windows NSIS target passed in, not from the settings.
  EXPECT_EQ(made->target.bundle_marker_suffix, "NSS");
  EXPECT_FALSE(made->configured_target);
  EXPECT_EQ(made->install.product_name, "Wrenfold Reader");
  EXPECT_EQ(made->install.install_mode, InstallMode::passive);
  EXPECT_EQ(made->install.temp_folder, platform::temp_folder());
  // Downloads are unpacked in a folder beside the running executable, and the installer temp
  // folder is the platform's temp folder.
  EXPECT_EQ(made->extract_folder_parent, platform::executable_path()->parent_path());
}

}  // namespace
}  // namespace wrenfold::update
