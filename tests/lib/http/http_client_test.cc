/*
 * Runs http_get against local TLS and plain-HTTP servers whose certificates come from a throwaway
 * authority. The tests cover collecting and streaming bodies, redirects, the https-only rule,
 * certificate checks, time-outs, body limits, cancellation and proxy choice. The fixture creates
 * the authority and two leaf certificates once per suite, then gives each test fresh servers whose
 * routes act as normal, failing, slow and silent endpoints. The stalling routes set a Flag, then
 * wait in the server's hold until release is called. Proxy variables are cleared around every test
 * so that none leak between tests.
 */
#include "lib/http/http_client.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/test_https_server.h"
#include "support/test_pki.h"
#include "support/flag.h"

namespace wrenfold::http {
namespace {

using ::testing::HasSubstr;
using testkit::PemFiles;
using testkit::TestHttpsServer;
using testkit::TestPki;
using namespace std::chrono_literals;

using wrenfold::testing::Flag;

// Removes every proxy variable in both spellings, so that a proxy set in the surrounding shell, or
// left behind by a proxy test, cannot send these requests through another host.
void clear_proxy_environment() {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                           "no_proxy", "NO_PROXY"})
    unsetenv(name);
}

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto made = TestPki::create();
    ASSERT_TRUE(made) << made.error();
    pki_.emplace(std::move(*made));
    auto leaf = pki_->issue_server_cert("server", "IP:127.0.0.1");
    ASSERT_TRUE(leaf) << leaf.error();
    leaf_ = *leaf;
    auto wrong_name = pki_->issue_server_cert("other-name", "DNS:other.example");
    ASSERT_TRUE(wrong_name) << wrong_name.error();
    wrong_name_ = *wrong_name;
  }
  // Resetting the optional releases the authority once every test in the suite has run.
  static void TearDownTestSuite() { pki_.reset(); }

  void SetUp() override {
    // Stops each test early if SetUpTestSuite failed, instead of dereferencing an empty pki_.
    ASSERT_TRUE(pki_);
    clear_proxy_environment();
    // Both servers get their routes before either start call. The /to-plain handler reads plain_'s
    // URL only when a request arrives, so plain_'s port is known by then.
    server_ = std::make_unique<TestHttpsServer>(leaf_.cert_file, leaf_.key_file);
    plain_ = std::make_unique<TestHttpsServer>(TestHttpsServer::PlainHttp{});
    add_routes();
    plain_->routes().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("plain hello", "text/plain");
    });
    ASSERT_TRUE(server_->start());
    ASSERT_TRUE(plain_->start());
  }

  // Members are destroyed in reverse order, so request_arrived_ and count_hits_ go before server_.
  // Handlers capture this, so both servers must be stopped here first. Proxy variables that a test
  // set are cleared again.
  void TearDown() override {
    server_->stop();
    plain_->stop();
    clear_proxy_environment();
  }

  // Each route stands in for one server behaviour: fixed bodies, a chunked body, an error status,
  // a header echo, redirects, a hit counter, a 1000-byte body, a stall, silence and a connection
  // dropped mid-body.
  void add_routes() {
    auto& r = server_->routes();
    r.Get("/hello", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello world", "text/plain");
    });
    r.Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
      // A chunked body is sent without a Content-Length header, which the streaming test relies
      // on.
      res.set_chunked_content_provider("text/plain", [](std::size_t, httplib::DataSink& sink) {
        for (std::string_view part : {"alpha,", "beta,", "gamma"}) sink.write(part.data(), part.size());
        sink.done();
        return true;
      });
    });
    r.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("nope", "text/plain");
    });
    r.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      // A header that was not sent comes back empty, so the echo shows exactly what the client
      // sent.
      res.set_content("UA=" + req.get_header_value("User-Agent") + ";Accept=" + req.get_header_value("Accept") +
                          ";X-Extra=" + req.get_header_value("X-Extra"),
                      "text/plain");
    });
    r.Get("/moved", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/hello");
      // The redirect has a body of its own; the redirect test checks that this body never reaches
      // the chunk callback.
      res.set_content("redirect body", "text/plain");
    });
    r.Get("/to-plain", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(plain_->url("/hello"));
    });
    // /hop/at/total redirects to /hop/at+1/total until at reaches total, so /hop/0/N takes exactly
    // N redirects. For example, /hop/0/2 goes to /hop/1/2 and then /hop/2/2, which answers
    // "arrived".
    r.Get(R"(/hop/(\d+)/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int at = std::stoi(req.matches[1]);
      int total = std::stoi(req.matches[2]);
      if (at < total)
        res.set_redirect("/hop/" + std::to_string(at + 1) + "/" + std::to_string(total));
      else
        res.set_content("arrived", "text/plain");
    });
    r.Get("/count", [this](const httplib::Request&, httplib::Response& res) {
      // Counts requests that reach the handler, so the cancel test can show that nothing was sent.
      ++count_hits_;
      res.set_content("x", "text/plain");
    });
    r.Get("/thousand", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(1000, 'x'), "application/octet-stream");
    });
    r.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
        // Writes 11 bytes and tells the test the body has begun, then waits in hold; returning
        // false ends the provider once the server is released.
        sink.write("first bytes", 11);
        request_arrived_.set();
        server_->hold();
        return false;
      });
    });
    r.Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
      // Sets the flag before holding, so a test can act knowing the request is in flight while no
      // response byte has been sent.
      request_arrived_.set();
      server_->hold();
      res.set_content("late", "text/plain");
    });
    r.Get("/drop", [](const httplib::Request&, httplib::Response& res) {
      // Announces 1000 bytes but writes only 100 before returning false, so the client sees the
      // connection end short of the body.
      res.set_content_provider(1000, "application/octet-stream",
                               [](std::size_t, std::size_t, httplib::DataSink& sink) {
                                 sink.write(std::string(100, 'd').data(), 100);
                                 return false;  // closes the connection mid-body
                               });
    });
  }

  // The base options for every test: a fixed user agent that /echo reports, and the test CA as an
  // extra trust anchor so that server_'s certificate verifies.
  HttpOptions options() const {
    HttpOptions o;
    o.user_agent = "wrenfold-test/1";
    o.extra_ca_pem = pki_->ca().cert_pem;
    return o;
  }

  // Static so that the CA and certificates are made once per suite; inline lets them be defined
  // inside the class.
  static inline std::optional<TestPki> pki_;
  static inline PemFiles leaf_;
  static inline PemFiles wrong_name_;
  std::unique_ptr<TestHttpsServer> server_;
  std::unique_ptr<TestHttpsServer> plain_;
  // Set by the /stall and /silent handlers on a server thread and waited on by the test thread.
  Flag request_arrived_;
  // Atomic because the /count handler runs on a server thread while the test reads the value.
  std::atomic<int> count_hits_{0};
};

TEST_F(HttpClientTest, CollectsBodyAndReportsContentLength) {
  auto response = http_get(server_->url("/hello"), options());
  ASSERT_TRUE(response) << response.error().text;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->reason, "OK");
  EXPECT_EQ(response->body, "hello world");
  ASSERT_TRUE(response->content_length_header);
  // 11 is the byte length of "hello world".
  EXPECT_EQ(parse_content_length(*response->content_length_header), 11u);
}

TEST_F(HttpClientTest, StreamsChunkedBodyWithoutContentLengthAndHeadFirst) {
  std::vector<std::string> events;
  std::string streamed;
  auto response = http_get(
      server_->url("/chunked"), options(), {},
      [&](std::string_view chunk) -> Step {
        events.push_back("chunk");
        streamed.append(chunk);
        return {};
      },
      [&](const HttpResponse& head) -> Step {
        events.push_back("head " + std::to_string(head.status));
        EXPECT_FALSE(head.content_length_header);
        return {};
      });
  ASSERT_TRUE(response) << response.error().text;
  EXPECT_EQ(streamed, "alpha,beta,gamma");
  EXPECT_TRUE(response->body.empty()) << "a streamed body is not collected as well";
  EXPECT_FALSE(response->content_length_header);
  // How many chunks arrive depends on how the reads split the body, so only the head's position
  // and its single occurrence are checked.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events.front(), "head 200");
  EXPECT_EQ(std::count(events.begin(), events.end(), "head 200"), 1);
}

TEST_F(HttpClientTest, ErrorStatusIsAResponseWithItsReasonPhrase) {
  bool head_seen = false;
  auto response = http_get(server_->url("/missing"), options(), {}, {},
                           [&](const HttpResponse& head) -> Step {
                             // A 404 is still delivered as a response, so the head callback sees
                             // it.
                             head_seen = head.status == 404;
                             return {};
                           });
  ASSERT_TRUE(response) << response.error().text;
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->reason, "Not Found");
  EXPECT_EQ(response->body, "nope");
  EXPECT_TRUE(head_seen);
}

TEST_F(HttpClientTest, SendsUserAgentAndGivenHeaders) {
  HttpOptions o = options();
  o.headers = {"Accept: application/json", "X-Extra: one two"};
  auto response = http_get(server_->url("/echo"), o);
  ASSERT_TRUE(response) << response.error().text;
  EXPECT_EQ(response->body, "UA=wrenfold-test/1;Accept=application/json;X-Extra=one two");
}

TEST_F(HttpClientTest, FollowsHttpsRedirectAndReportsOnlyTheFinalResponse) {
  std::vector<long> heads;
  std::string streamed;
  auto response = http_get(
      server_->url("/moved"), options(), {},
      [&](std::string_view chunk) -> Step {
        streamed.append(chunk);
        return {};
      },
      [&](const HttpResponse& head) -> Step {
        heads.push_back(head.status);
        return {};
      });
  ASSERT_TRUE(response) << response.error().text;
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(streamed, "hello world");
  EXPECT_EQ(heads, std::vector<long>{200});
  // This is the final response's length, 11 bytes, not the length of the redirect's own body.
  EXPECT_EQ(response->content_length_header, "11");
}

TEST_F(HttpClientTest, RedirectLimitIsTenFollowedRedirects) {
  // /hop/0/10 needs ten redirects and succeeds, while /hop/0/11 needs eleven and fails, which pins
  // the limit at ten.
  auto ten = http_get(server_->url("/hop/0/10"), options());
  ASSERT_TRUE(ten) << ten.error().text;
  EXPECT_EQ(ten->body, "arrived");

  auto eleven = http_get(server_->url("/hop/0/11"), options());
  ASSERT_FALSE(eleven);
  EXPECT_THAT(eleven.error().text, HasSubstr("redirect"));
}

TEST_F(HttpClientTest, HttpsOnlyRefusesPlainUrlAndRedirectToPlainHttp) {
  auto redirected = http_get(server_->url("/to-plain"), options());
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().text, kInsecureRedirectText);

  auto direct = http_get(plain_->url("/hello"), options());
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().text, kInsecureUrlText);

  // Turning off https_only allows a plain URL that is given directly.
  HttpOptions relaxed = options();
  relaxed.https_only = false;
  auto allowed = http_get(plain_->url("/hello"), relaxed);
  ASSERT_TRUE(allowed) << allowed.error().text;
  EXPECT_EQ(allowed->body, "plain hello");
}

TEST_F(HttpClientTest, WithoutHttpsOnlyARequestOnHttpsStillNeverGoesToHttp) {
  HttpOptions relaxed = options();
  relaxed.https_only = false;
  auto redirected = http_get(server_->url("/to-plain"), relaxed);
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().text, kInsecureRedirectText);
  // Certificates are still checked on https.
  relaxed.extra_ca_pem.clear();
  // With no extra anchor the test CA is unknown, so verifying server_ fails.
  auto untrusted = http_get(server_->url("/hello"), relaxed);
  ASSERT_FALSE(untrusted);
  EXPECT_THAT(untrusted.error().text, HasSubstr("certificate"));
}

TEST_F(HttpClientTest, ASilentOrStalledServerEndsAtTheLowSpeedLimit) {
  // The shell's limit is 1 KiB/s for 60 s; the test passes 1 s.
  for (const char* path : {"/silent", "/stall"}) {
    SCOPED_TRACE(path);
    HttpOptions o = options();
    // One second of too-slow transfer ends the request. /silent sends nothing, and /stall sends 11
    // bytes and then nothing.
    o.low_speed_time = 1s;
    // Runs on another thread so that the test can give up after 20 s and release the server
    // instead of hanging.
    auto request = std::async(std::launch::async, [&] { return http_get(server_->url(path), o); });
    if (request.wait_for(20s) != std::future_status::ready) {
      server_->release();
      request.wait();
      FAIL() << "a stalled transfer never ended";
    }
    auto response = request.get();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().kind, ErrorKind::timed_out);
    EXPECT_THAT(response.error().text, HasSubstr("too slow"));
  }
  // Releases after both paths so that the held handlers finish and server_ can stop in TearDown.
  server_->release();
}

TEST_F(HttpClientTest, AConnectionThatNeverCompletesEndsAtTheConnectTimeOut) {
  // A socket that listens but never accepts: the TCP connection is made by
  // the kernel, the TLS handshake never comes.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed address has port 0, so the kernel picks a free port, which getsockname reads back.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // A backlog of 1 lets the kernel complete the TCP connection even though accept is never called.
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  HttpOptions o = options();
  o.connect_timeout = 500ms;
  o.low_speed_bytes = 0;  // only the connect time-out counts here
  // ntohs turns the chosen port back to host order for the URL.
  auto response = http_get("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/", o);
  ::close(listener);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::timed_out);
}

TEST_F(HttpClientTest, ResponseHeadersAreKeptAndAHeadCallbackCanEndTheRequest) {
  bool chunk_seen = false;
  auto response = http_get(
      server_->url("/thousand"), options(), {},
      [&](std::string_view) -> Step {
        chunk_seen = true;
        return {};
      },
      [&](const HttpResponse& head) -> Step {
        // The header lookup ignores case: "content-type" matches the Content-Type header the
        // server sent.
        EXPECT_EQ(head.header("content-type"), "application/octet-stream");
        EXPECT_EQ(head.header("Content-Length"), "1000");
        // An error returned from the head callback ends the request before any body is read and
        // becomes the result as it stands.
        return std::unexpected(Error{ErrorKind::too_large, "announced too much"});
      });
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::too_large);
  EXPECT_EQ(response.error().text, "announced too much");
  EXPECT_FALSE(chunk_seen);
}

TEST_F(HttpClientTest, RefusesCertificateForAnotherHostName) {
  TestHttpsServer other(wrong_name_.cert_file, wrong_name_.key_file);
  other.routes().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("should not be read", "text/plain");
  });
  ASSERT_TRUE(other.start());
  auto response = http_get(other.url("/hello"), options());
  ASSERT_FALSE(response);
  EXPECT_THAT(response.error().text, HasSubstr("127.0.0.1"));
}

TEST_F(HttpClientTest, RefusesServerOfAnUntrustedAuthority) {
  auto stranger = TestPki::create("Some Other CA");
  ASSERT_TRUE(stranger) << stranger.error();

  // An empty string means only the system's anchors are used. The stranger CA is trusted but did
  // not sign server_'s certificate, so both runs must fail.
  for (const std::string& trusted : {std::string(), stranger->ca().cert_pem}) {
    HttpOptions o = options();
    o.extra_ca_pem = trusted;
    auto response = http_get(server_->url("/hello"), o);
    ASSERT_FALSE(response) << "trusted anchors: " << (trusted.empty() ? "system only" : "another CA");
    EXPECT_THAT(response.error().text, HasSubstr("certificate"));
  }
}

TEST_F(HttpClientTest, MaxBodyBoundsTheBody) {
  // The sixth argument is the body limit. 1000 equals the body and passes; 999 is one byte short
  // and fails with too_large.
  auto exact = http_get(server_->url("/thousand"), options(), {}, {}, {}, 1000);
  ASSERT_TRUE(exact) << exact.error().text;
  EXPECT_EQ(exact->body.size(), 1000u);

  auto over = http_get(server_->url("/thousand"), options(), {}, {}, {}, 999);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, kBodyTooLargeText);
  EXPECT_EQ(over.error().kind, ErrorKind::too_large);

  std::size_t streamed = 0;
  auto over_streamed = http_get(
      server_->url("/thousand"), options(), {},
      [&](std::string_view chunk) -> Step {
        streamed += chunk.size();
        return {};
      },
      {}, 999);
  ASSERT_FALSE(over_streamed);
  EXPECT_EQ(over_streamed.error().text, kBodyTooLargeText);
  // No more than 999 bytes may reach the chunk callback before the limit ends the transfer.
  EXPECT_LE(streamed, 999u);
}

TEST_F(HttpClientTest, ChunkCallbackErrorEndsTheRequestWithIt) {
  int chunks = 0;
  auto response = http_get(server_->url("/thousand"), options(), {}, [&](std::string_view) -> Step {
    ++chunks;
    // The first chunk returns an error, so exactly one chunk is delivered and its error becomes
    // the result.
    return std::unexpected(Error{ErrorKind::failed, "disk full"});
  });
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().text, "disk full");
  EXPECT_EQ(chunks, 1);
}

TEST_F(HttpClientTest, ConnectionDroppedMidBodyIsAnError) {
  std::string streamed;
  auto response = http_get(server_->url("/drop"), options(), {}, [&](std::string_view chunk) -> Step {
    streamed.append(chunk);
    return {};
  });
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().kind, ErrorKind::failed);
  // Some of the 100 bytes may arrive before the drop, but never the full 1000 that were announced.
  EXPECT_LT(streamed.size(), 1000u);
}

TEST_F(HttpClientTest, CancelRaisedBeforehandSendsNothing) {
  auto cancel = threads::CancelSignal::create();
  // Raised before http_get is called, so the handler must never run and count_hits_ stays 0.
  cancel->raise();
  auto response = http_get(server_->url("/count"), options(), cancel);
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().text, kCancelledText);
  EXPECT_EQ(response.error().kind, ErrorKind::cancelled);
  EXPECT_EQ(count_hits_.load(), 0);
}

// Raises `cancel` once `ready` is set and expects `request` to end with the
// cancelled text; waits at most 10 s so a fault cannot hang the test run.
void expect_cancel_ends(std::future<Outcome<HttpResponse>> request, Flag& ready, threads::CancelSignal& cancel,
                        TestHttpsServer& server) {
  // Waiting for ready first ensures the cancel hits a request already in flight rather than one
  // that has not started.
  ASSERT_TRUE(ready.wait()) << "the server never saw the request";
  cancel.raise();
  if (request.wait_for(10s) != std::future_status::ready) {
    server.release();  // lets the transfer end so the test can finish
    request.wait();
    FAIL() << "a raised cancel did not end the request";
  }
  auto response = request.get();
  ASSERT_FALSE(response);
  EXPECT_EQ(response.error().text, kCancelledText);
  EXPECT_EQ(response.error().kind, ErrorKind::cancelled);
}

TEST_F(HttpClientTest, CancelWhileWaitingForTheFirstByte) {
  auto cancel = threads::CancelSignal::create();
  // /silent holds after setting request_arrived_, so the cancel is raised while no response byte
  // has arrived.
  auto request = std::async(std::launch::async, [&] { return http_get(server_->url("/silent"), options(), cancel); });
  expect_cancel_ends(std::move(request), request_arrived_, *cancel, *server_);
}

TEST_F(HttpClientTest, CancelDuringAStalledBody) {
  auto cancel = threads::CancelSignal::create();
  Flag first_bytes;
  auto request = std::async(std::launch::async, [&] {
    // first_bytes is set on the first chunk, which shows the body is under way before the cancel
    // is raised.
    return http_get(server_->url("/stall"), options(), cancel, [&](std::string_view) -> Step {
      first_bytes.set();
      return {};
    });
  });
  expect_cancel_ends(std::move(request), first_bytes, *cancel, *server_);
}

TEST_F(HttpClientTest, TimeoutOptionEndsASilentRequest) {
  HttpOptions o = options();
  // A 200 ms overall time-out, which /silent never answers within.
  o.timeout = 200ms;
  auto response = http_get(server_->url("/silent"), o);
  ASSERT_FALSE(response);
  EXPECT_THAT(response.error().text, HasSubstr("Timeout"));
}

TEST_F(HttpClientTest, ProxyComesFromTheEnvironment) {
  // What the proxy's logger touches outlives the proxy, whose server
  // threads may still be logging when the test ends.
  std::atomic<int> tunnel_requests{0};
  Flag tunnel_asked;
  // A plain server standing in for a proxy: it refuses the tunnel.
  TestHttpsServer proxy(TestHttpsServer::PlainHttp{});
  // The logger runs on the proxy's thread after each request; only a CONNECT to server_'s port
  // counts as a tunnel attempt.
  proxy.routes().set_logger([&](const httplib::Request& req, const httplib::Response&) {
    if (req.method == "CONNECT" && req.target == "127.0.0.1:" + std::to_string(server_->port())) {
      ++tunnel_requests;
      tunnel_asked.set();
    }
  });
  ASSERT_TRUE(proxy.start());
  // proxy.url with an empty path gives the proxy's base address.
  setenv("https_proxy", proxy.url("").c_str(), 1);

  // The plain server refuses the CONNECT, so the request fails; the flag shows that the proxy was
  // the one asked.
  auto through_proxy = http_get(server_->url("/hello"), options());
  ASSERT_FALSE(through_proxy);
  ASSERT_TRUE(tunnel_asked.wait()) << "the proxy was not asked";

  // A no_proxy entry matching the host sends the next request direct, so the tunnel count stays at
  // 1.
  setenv("no_proxy", "127.0.0.1", 1);
  auto direct = http_get(server_->url("/hello"), options());
  ASSERT_TRUE(direct) << direct.error().text;
  EXPECT_EQ(direct->body, "hello world");
  EXPECT_EQ(tunnel_requests.load(), 1);
}

// The system's proxy settings (Windows' Internet settings) come before the
// variables: a proxy they name is used, a direct connection they ask for
// skips the variables' proxy, and no answer leaves the variables in charge.
TEST_F(HttpClientTest, SystemProxySettingsComeBeforeTheVariables) {
  std::atomic<int> tunnel_requests{0};
  // The server logs a request after answering it: the client may be back
  // before the count has moved. (Declared before the proxy, which they
  // must outlive.)
  Flag tunnel_asked, asked_again;
  TestHttpsServer proxy(TestHttpsServer::PlainHttp{});
  proxy.routes().set_logger([&](const httplib::Request& req, const httplib::Response&) {
    // The first CONNECT sets tunnel_asked and any later one sets asked_again.
    if (req.method == "CONNECT") (++tunnel_requests == 1 ? tunnel_asked : asked_again).set();
  });
  ASSERT_TRUE(proxy.start());

  HttpOptions o = options();
  std::vector<std::string> asked;
  // proxy_for receives the full request URL, and here it always names the proxy.
  o.proxy_for = [&](const std::string& url) -> std::optional<std::string> {
    asked.push_back(url);
    return proxy.url("");
  };
  EXPECT_FALSE(http_get(server_->url("/hello"), o));
  ASSERT_TRUE(tunnel_asked.wait()) << "the proxy was not asked";
  // The callback saw exactly one URL, which is the request's own.
  EXPECT_EQ(asked, std::vector<std::string>{server_->url("/hello")});

  setenv("https_proxy", proxy.url("").c_str(), 1);
  // An empty string means a direct connection, and it overrides the https_proxy that was just set.
  o.proxy_for = [](const std::string&) -> std::optional<std::string> { return std::string(); };
  auto direct = http_get(server_->url("/hello"), o);
  ASSERT_TRUE(direct) << direct.error().text;
  EXPECT_EQ(direct->body, "hello world");
  EXPECT_EQ(tunnel_requests.load(), 1);

  // nullopt gives no answer, so https_proxy applies and the proxy is asked a second time.
  o.proxy_for = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_FALSE(http_get(server_->url("/hello"), o));
  EXPECT_TRUE(asked_again.wait()) << "the variables' proxy was not asked";
  EXPECT_EQ(tunnel_requests.load(), 2);
}

TEST(ContentLength, ParsesOnlyPlainUnsignedDecimals) {
  struct Case {
    std::string_view value;
    std::optional<std::uint64_t> expected;
  };
  // Only an optional single + followed by ASCII digits is accepted, with leading zeros allowed.
  // 18446744073709551615 is the uint64 maximum, and one more overflows to nullopt.
  const Case cases[] = {
      {"0", 0},
      {"11", 11},
      {"+11", 11},
      {"007", 7},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {" 12", std::nullopt},
      {"1 2", std::nullopt},
      {"12\t", std::nullopt},
      {"12a", std::nullopt},
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
      {"1,2", std::nullopt},
      {"12.0", std::nullopt},
      {"\xef\xbc\x91\xef\xbc\x92", std::nullopt},  // full-width digits
      {std::string_view("1\0", 2), std::nullopt},
      {"\x7f" "1", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_content_length(c.value), c.expected) << "value: " << c.value;
}

TEST(ReasonPhrase, StandardTextsAndNoneForUnknownCodes) {
  EXPECT_EQ(standard_reason_phrase(200), "OK");
  EXPECT_EQ(standard_reason_phrase(404), "Not Found");
  EXPECT_EQ(standard_reason_phrase(500), "Internal Server Error");
  EXPECT_EQ(standard_reason_phrase(503), "Service Unavailable");
  // Codes with no standard text, such as 599 and 0, give an empty string.
  EXPECT_EQ(standard_reason_phrase(599), "");
  EXPECT_EQ(standard_reason_phrase(0), "");
}

}  // namespace
}  // namespace wrenfold::http
