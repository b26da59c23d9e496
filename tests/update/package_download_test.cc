// Downloading update packages from a real HTTPS server on 127.0.0.1 and
// checking real minisign signatures.
#include "update/package_download.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/test_https_server.h"
#include "lib/http/http_client.h"
#include "lib/minisign/minisign.h"
#include "support/flag.h"
#include "support/temp_folder.h"
#include "update/release_signer.h"
#include "update/update_test_support.h"

namespace wrenfold::update {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;
using testkit::TestHttpsServer;
using namespace std::chrono_literals;

using wrenfold::testing::Flag;
namespace fs = std::filesystem;

// What the download reported, in order.
struct Events {
  // For each chunk callback: the byte count, and the total size the server announced, if any.
  std::vector<std::pair<std::size_t, std::optional<std::uint64_t>>> chunks;
  int finished = 0;
  // Set to false by the chunk callback when a chunk follows the finished callback.
  bool finished_after_chunks = true;  // no chunk came after "finished"
  std::uint64_t bytes() const {
    std::uint64_t sum = 0;
    for (const auto& chunk : chunks) sum += chunk.first;
    return sum;
  }
};

// A fixed pseudo-random body. The 32-bit state steps with unsigned wrap-around and its top byte is
// taken, so the same size and seed always give the same bytes.
std::vector<std::uint8_t> make_package(std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<std::uint8_t>(seed >> 24);
  }
  return bytes;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class PackageDownloadTest : public ::testing::Test {
 protected:
  // Signing runs once for the suite, since it calls the external minisign tool. A failure is kept
  // in problem_ rather than asserted, and each test's SetUp then fails with that text.
  static void SetUpTestSuite() {
    auto signer = testing::ReleaseSigner::create(WRENFOLD_MINISIGN);
    if (!signer) {
      problem_ = signer.error();
      return;
    }
    signer_.emplace(std::move(*signer));
    package_ = make_package(1 << 20, 7);
    // The trusted comment names version 0.5.0, matching the version offer() announces by default.
    // Tests that vary the comment sign anew.
    auto signature = signer_->sign_b64(package_, "timestamp:1700000000\tfile:reader-0.5.0.zip\tversion:0.5.0");
    if (!signature) {
      problem_ = signature.error();
      return;
    }
    signature_ = *signature;
  }
  // Drops the signer after the suite's last test.
  static void TearDownTestSuite() { signer_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(problem_.empty()) << problem_;
    // Proxy variables are cleared so that requests go straight to the local server.
    testing::clear_proxy_environment();
    auto tls = testing::shared_test_tls();
    ASSERT_TRUE(tls) << tls.error();
    tls_ = *tls;
    // Each test gets a fresh server with the shared test certificate, whose CA offer() passes to
    // the client.
    server_ = std::make_unique<TestHttpsServer>(tls_->server.cert_file, tls_->server.key_file);
    auto& r = server_->routes();
    const std::string body = as_text(package_);
    // The whole package with a Content-Length, so every chunk can carry the total.
    r.Get("/pkg", [this, body](const httplib::Request& req, httplib::Response& res) {
      log_.add(req);
      res.set_content(body, "application/octet-stream");
    });
    r.Get("/pkg-chunked", [this, body](const httplib::Request& req, httplib::Response& res) {
      log_.add(req);
      // Chunked transfer without a length, in 100,000-byte pieces; a failed write stops the
      // provider.
      res.set_chunked_content_provider("application/octet-stream", [body](std::size_t, httplib::DataSink& sink) {
        for (std::size_t at = 0; at < body.size(); at += 100'000)
          if (!sink.write(body.data() + at, std::min<std::size_t>(100'000, body.size() - at))) return false;
        sink.done();
        return true;
      });
    });
    r.Get("/tampered", [this, body](const httplib::Request& req, httplib::Response& res) {
      log_.add(req);
      std::string changed = body;
      // Flips the lowest bit of the middle byte, so the size still matches and only the signature
      // can notice.
      changed[changed.size() / 2] ^= 0x01;
      res.set_content(changed, "application/octet-stream");
    });
    r.Get("/missing", [this](const httplib::Request& req, httplib::Response& res) {
      log_.add(req);
      res.status = 404;
      // A 200,000-byte error page; a client that took it for the package would report chunks.
      res.set_content(std::string(200'000, 'x'), "text/html");
    });
    r.Get("/failing", [this](const httplib::Request& req, httplib::Response& res) {
      log_.add(req);
      res.status = 500;
    });
    r.Get("/drops", [this, body](const httplib::Request& req, httplib::Response& res) {
      log_.add(req);
      res.set_content_provider(body.size(), "application/octet-stream",
                               [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // Announces the full size but sends 64 KiB per call and gives up
                                 // at half. With the 1 MiB package, that happens after 8 calls.
                                 if (offset >= body.size() / 2) return false;  // connection dropped
                                 sink.write(body.data() + offset, 64 * 1024);
                                 return true;
                               });
    });
    r.Get("/overlong", [this, body](const httplib::Request& req, httplib::Response& res) {
      log_.add(req);
      // Announces 1000 bytes less than it sends.
      res.set_content_provider(body.size() - 1000, "application/octet-stream",
                               [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // One write at offset 0 pushes the whole package; any later call
                                 // ends the response.
                                 if (offset != 0) return false;
                                 sink.write(body.data(), body.size());
                                 return true;
                               });
    });
    r.Get("/endless", [this](const httplib::Request& req, httplib::Response& res) {
      log_.add(req);
      res.set_chunked_content_provider("application/octet-stream", [this](std::size_t, httplib::DataSink& sink) {
        // At most 4096 blocks of 64 KiB, 256 MiB in all; each block written is added to
        // endless_sent_.
        const std::string block(64 * 1024, 'e');
        // Bounded, so that a broken client cannot keep the test running.
        for (int i = 0; i < 4096; ++i) {
          if (!sink.write(block.data(), block.size())) return false;
          endless_sent_ += block.size();
        }
        sink.done();
        return true;
      });
    });
    r.Get("/huge", [this](const httplib::Request& req, httplib::Response& res) {
      log_.add(req);
      // Announces 100 GiB and starts sending.
      res.set_content_provider(std::size_t{100} << 30, "application/octet-stream",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // Stops once 64 MiB has been offered, far below the announced 100
                                 // GiB. endless_sent_ counts what was handed to the sink.
                                 if (offset >= (std::size_t{64} << 20)) return false;
                                 const std::string block(64 * 1024, 'h');
                                 endless_sent_ += block.size();
                                 return sink.write(block.data(), block.size());
                               });
    });
    // The package with a validator and ranges: the first request of a
    // round breaks off after half of it.
    r.Get("/resumable", [this](const httplib::Request& req, httplib::Response& res) {
      log_.add(req);
      // The handler runs on a server thread while the test thread changes these fields, so all of
      // them are read under the lock.
      std::lock_guard lock(resumable_mutex_);
      const std::string& body = resumable_body_;
      res.set_header("ETag", resumable_etag_);
      // Logs Range|If-Range for each request; a lone | means neither header was sent.
      ranges_seen_.push_back(req.get_header_value("Range") + "|" + req.get_header_value("If-Range"));
      // The handler answers ranges itself, If-Range included; the server
      // library would otherwise cut the answer once more.
      const_cast<httplib::Request&>(req).ranges.clear();
      std::size_t from = 0;
      const std::string range = req.get_header_value("Range");
      // A range is honoured only when If-Range equals the current ETag. Otherwise the whole body
      // comes with the default status, which is how a changed validator restarts the download.
      if (!range.empty() && req.get_header_value("If-Range") == resumable_etag_) {
        // The start offset is the number after bytes=; an open end is assumed, as in
        // bytes=524288-.
        from = std::stoull(range.substr(range.find('=') + 1));
        res.status = 206;
        // For the 1 MiB body from 524288, this gives bytes 524288-1048575/1048576.
        res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(body.size() - 1) +
                                            "/" + std::to_string(body.size()));
      }
      // The cut flag is taken once, so only the first request after set_resumable breaks off.
      const bool cut = cut_next_;
      cut_next_ = false;
      const std::string part = body.substr(from);
      res.set_content_provider(part.size(), "application/octet-stream",
                               [this, part, cut](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (cut && offset >= part.size() / 2) return false;  // connection dropped
                                 const std::size_t n = std::min<std::size_t>(64 * 1024, part.size() - offset);
                                 // Counts every byte handed over, so a resumed request can be
                                 // shown to carry only the rest.
                                 resumable_sent_ += n;
                                 return sink.write(part.data() + offset, n);
                               });
    });
    r.Get("/stall", [this, body](const httplib::Request& req, httplib::Response& res) {
      log_.add(req);
      res.set_content_provider(body.size(), "application/octet-stream",
                               [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset != 0) {
                                   // After the first 64 KiB, the provider holds the server with a
                                   // 30 s argument and then drops the connection. The stall tests
                                   // call release() once the client has returned.
                                   server_->hold(30s);
                                   return false;
                                 }
                                 sink.write(body.data(), 64 * 1024);
                                 return true;
                               });
    });
    ASSERT_TRUE(server_->start());
  }

  void TearDown() override {
    if (server_) server_->stop();
  }

  // By default, a 0.5.0 update is offered to 0.4.9, with the suite's signature and key a trusted.
  // The extra CA PEM lets the client accept the local server's certificate, and http_get is the
  // real transport.
  OfferedUpdate offer(const std::string& path, std::string signature = signature_, std::string version = "0.5.0",
                      const std::vector<std::string>& keys = {"a"}) const {
    OfferedUpdate update;
    update.install.product_name = "Wrenfold Reader";
    update.install.temp_folder = temp_.path();
    update.version = std::move(version);
    update.current_version = "0.4.9";
    update.download_url = server_->url(path);
    update.signature = std::move(signature);
    for (const std::string& key : keys) update.pubkeys.push_back(signer_->pubkey_b64(key));
    update.request.extra_ca_pem = tls_->pki.ca().cert_pem;
    update.request.get = http::http_get;
    return update;
  }

  // The callbacks only record into events, so a test reads what was reported, in order.
  // extra_on_chunk and extra_on_finished run inside them, which lets a test raise the cancel
  // signal at an exact point. events is captured by reference and must outlive the call.
  Outcome<DownloadedPackage> download(
      const OfferedUpdate& update, Events& events, const std::shared_ptr<threads::CancelSignal>& cancel = {},
      std::function<void()> extra_on_chunk = {}, std::function<void()> extra_on_finished = {}) {
    return download_and_verify(
        update,
        [&](std::size_t length, std::optional<std::uint64_t> total) {
          // Any chunk after finished marks the order as broken.
          if (events.finished) events.finished_after_chunks = false;
          events.chunks.emplace_back(length, total);
          if (extra_on_chunk) extra_on_chunk();
        },
        [&] {
          ++events.finished;
          if (extra_on_finished) extra_on_finished();
        },
        cancel);
  }

  // Static, so the signer, package and signature are made once per suite.
  static inline std::string problem_;
  static inline std::optional<testing::ReleaseSigner> signer_;
  static inline std::vector<std::uint8_t> package_;
  static inline std::string signature_;

  // The installer folders in the temporary folder.
  std::vector<fs::path> folders() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(temp_.path())) found.push_back(entry.path());
    return found;
  }

  // The downloaded file's bytes, after checking where and how it lies.
  std::vector<std::uint8_t> contents(const DownloadedPackage& package) const {
    EXPECT_EQ(package.folder.parent_path(), temp_.path());
    EXPECT_EQ(package.file.parent_path(), package.folder);
    // The folder must be open to its owner only, and the file readable and writable by its owner
    // only. Masking with perms::all ignores any bits beyond the permission bits.
    EXPECT_EQ(fs::status(package.folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(package.file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    return testing::read_file_bytes(package.file);
  }

  // Resets body, validator, cut flag and counters together under the lock, so the next request
  // sees one consistent state.
  void set_resumable(std::vector<std::uint8_t> body, std::string etag, bool cut) {
    std::lock_guard lock(resumable_mutex_);
    resumable_body_ = as_text(body);
    resumable_etag_ = std::move(etag);
    cut_next_ = cut;
    resumable_sent_ = 0;
    ranges_seen_.clear();
  }
  std::vector<std::string> ranges_seen() {
    std::lock_guard lock(resumable_mutex_);
    return ranges_seen_;
  }

  testing::TempFolder temp_;
  // Atomic, because server threads add to it while the test thread reads it.
  std::atomic<std::uint64_t> endless_sent_{0};
  std::mutex resumable_mutex_;
  std::string resumable_body_;         // guarded by resumable_mutex_
  std::string resumable_etag_;         // guarded by resumable_mutex_
  bool cut_next_ = false;              // guarded by resumable_mutex_
  std::vector<std::string> ranges_seen_;  // guarded by resumable_mutex_
  std::atomic<std::uint64_t> resumable_sent_{0};
  // Points at the shared TLS material; not owned.
  const testing::TestTls* tls_ = nullptr;
  std::unique_ptr<TestHttpsServer> server_;
  testing::RequestLog log_;
};

TEST_F(PackageDownloadTest, AnnouncedSizeGoesWithEveryChunk) {
  Events events;
  auto result = download(offer("/pkg"), events);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(contents(*result), package_);
  ASSERT_FALSE(events.chunks.empty());
  for (const auto& [length, total] : events.chunks) {
    EXPECT_GT(length, 0u);
    // A Content-Length was sent, so every chunk must carry the same total.
    EXPECT_EQ(total, package_.size());
  }
  EXPECT_EQ(events.bytes(), package_.size());
  EXPECT_EQ(events.finished, 1);
  // finished comes exactly once, after the last chunk.
  EXPECT_TRUE(events.finished_after_chunks);

  auto requests = log_.all();
  ASSERT_EQ(requests.size(), 1u);
  // One request, with a single Accept header for binary data and a user agent carrying the current
  // version from the offer.
  EXPECT_EQ(requests[0].accept, "application/octet-stream");
  EXPECT_EQ(requests[0].accept_count, 1u);
  EXPECT_EQ(requests[0].user_agent, "wrenfold-reader-updater/0.4.9");
}

TEST_F(PackageDownloadTest, WithoutContentLengthNoChunkHasASize) {
  Events events;
  auto result = download(offer("/pkg-chunked"), events);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(contents(*result), package_);
  std::vector<std::optional<std::uint64_t>> totals;
  for (const auto& chunk : events.chunks) totals.push_back(chunk.second);
  // With chunked transfer, no chunk may claim a total.
  EXPECT_THAT(totals, Each(std::nullopt));
  EXPECT_EQ(events.bytes(), package_.size());
  EXPECT_EQ(events.finished, 1);
  EXPECT_TRUE(events.finished_after_chunks);
}

TEST_F(PackageDownloadTest, ErrorStatusesGiveTheBackquotedText) {
  struct Case {
    const char* path;
    const char* text;
  };
  // The text is the status line in backquotes. The error page produces no chunk, no finished call
  // and no folder.
  for (const Case& c : {Case{"/missing", "`Download request failed with status: 404 Not Found`"},
                        Case{"/failing", "`Download request failed with status: 500 Internal Server Error`"}}) {
    Events events;
    auto result = download(offer(c.path), events);
    ASSERT_FALSE(result) << c.path;
    EXPECT_NE(result.error().kind, ErrorKind::cancelled);
    EXPECT_EQ(result.error().text, c.text);
    EXPECT_THAT(events.chunks, IsEmpty()) << "an error page is not the package";
    EXPECT_EQ(events.finished, 0);
    EXPECT_THAT(folders(), IsEmpty());
  }
}

TEST_F(PackageDownloadTest, ADroppedConnectionIsTheClientsError) {
  Events events;
  auto result = download(offer("/drops"), events);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().kind, ErrorKind::cancelled);
  EXPECT_FALSE(result.error().text.empty());
  // A dropped connection must report the transport's error, never a signature failure on the
  // partial file.
  EXPECT_THAT(result.error().text, ::testing::Not(::testing::HasSubstr("signature")));
  // Fewer bytes than the package arrived, and finished never came.
  EXPECT_LT(events.bytes(), package_.size());
  EXPECT_EQ(events.finished, 0);
}

TEST_F(PackageDownloadTest, BytesBeyondTheAnnouncedSizeAreNotTaken) {
  Events events;
  auto result = download(offer("/overlong"), events);
  // The body ends where the server said it would; the signature over the
  // whole file then does not match what arrived.
  EXPECT_EQ(events.bytes(), package_.size() - 1000);
  // The client stops at the announced length and still reports finished; the short file then fails
  // verification.
  for (const auto& chunk : events.chunks) EXPECT_EQ(chunk.second, package_.size() - 1000);
  EXPECT_EQ(events.finished, 1);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, minisign::kVerificationFailed);
}

TEST_F(PackageDownloadTest, SignatureChecks) {
  const std::string mismatch_tail =
      ". The endpoint response may have been tampered with to force installing a different release.";
  struct Case {
    std::string name;
    std::string path = "/pkg";
    std::string trusted_comment = "timestamp:1700000000\tfile:reader.zip\tversion:0.5.0";
    std::string signed_with = "a";
    bool legacy = false;
    std::vector<std::string> trusted = {"a"};
    std::string offered_version = "0.5.0";
    std::optional<std::string> error;  // nothing: verified
  };
  // Legacy and prehashed signatures must both verify. The comment's version field must equal the
  // offered version, though a leading v is allowed. A differing build part counts as a different
  // version, and a comment with no field named exactly version gives kUnsignedVersion. Any one of
  // the trusted keys may have signed.
  const std::vector<Case> cases = {
      {.name = "prehashed"},
      {.name = "legacy", .legacy = true},
      {.name = "one byte changed", .path = "/tampered", .error = minisign::kVerificationFailed},
      {.name = "one byte changed, legacy", .path = "/tampered", .legacy = true, .error = minisign::kVerificationFailed},
      {.name = "another key", .signed_with = "b", .error = minisign::kDifferentKey},
      {.name = "key of another release", .trusted = {"b"}, .error = minisign::kDifferentKey},
      {.name = "second of two trusted keys", .signed_with = "b", .trusted = {"a", "b"}},
      {.name = "first of two trusted keys", .trusted = {"a", "b"}},
      {.name = "signed version equal", .trusted_comment = "timestamp:1\tversion:0.5.0"},
      {.name = "signed version v-prefixed", .trusted_comment = "timestamp:1\tversion:v0.5.0"},
      {.name = "signed version first field", .trusted_comment = "version:0.5.0\tfile:x"},
      {.name = "signed version different",
       .trusted_comment = "timestamp:1\tversion:0.5.1",
       .error = "The update was signed for version 0.5.1 but the update endpoint announced version 0.5.0" +
                mismatch_tail},
      {.name = "signed build differs",
       .trusted_comment = "version:0.5.0+7",
       .error = "The update was signed for version 0.5.0+7 but the update endpoint announced version 0.5.0" +
                mismatch_tail},
      {.name = "signed version not semver",
       .trusted_comment = "version:latest",
       .error = "The update was signed for version latest but the update endpoint announced version 0.5.0" +
                mismatch_tail},
      {.name = "no version field",
       .trusted_comment = "timestamp:1\tfile:x\tversions:9.9.9",
       .error = minisign::kUnsignedVersion},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto signature = signer_->sign_b64(package_, c.trusted_comment, c.signed_with, c.legacy);
    ASSERT_TRUE(signature) << signature.error();
    Events events;
    log_.clear();
    // The log is cleared so that a key refusal can be shown to have sent no request.
    auto result = download(offer(c.path, *signature, c.offered_version, c.trusted), events);
    // Key mismatches are caught before the download; every other case downloads in full and calls
    // finished once.
    if (c.error == minisign::kDifferentKey) {
      // Key and signature are read before anything is requested.
      EXPECT_EQ(events.finished, 0);
      EXPECT_THAT(log_.all(), IsEmpty());
    } else {
      EXPECT_EQ(events.finished, 1);
    }
    if (!c.error) {
      ASSERT_TRUE(result) << result.error().text;
      EXPECT_EQ(contents(*result), package_);
      // Removed so that the next case's folders() check starts empty.
      fs::remove_all(result->folder);
    } else {
      ASSERT_FALSE(result);
      EXPECT_NE(result.error().kind, ErrorKind::cancelled);
      if (c.error == minisign::kDifferentKey) {
        // The key ids it names are checked with the verifier's own tests.
        EXPECT_THAT(result.error().text, ::testing::StartsWith(*c.error + " (signed with key id "));
      } else {
        EXPECT_EQ(result.error().text, *c.error);
      }
      EXPECT_THAT(folders(), IsEmpty()) << "a package that fails its check is removed";
    }
  }
}

TEST_F(PackageDownloadTest, ASignatureThatIsNotBase64) {
  Events events;
  auto result = download(offer("/pkg", "not base64!"), events);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().kind, ErrorKind::cancelled);
  EXPECT_THAT(result.error().text, ::testing::StartsWith("Invalid"));
}

TEST_F(PackageDownloadTest, PlainHttpMirrorsAreCheckedBySignatureAlone) {
  TestHttpsServer plain(TestHttpsServer::PlainHttp{});
  const std::string body = as_text(package_);
  plain.routes().Get("/pkg", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  plain.routes().Get("/tampered", [&](const httplib::Request&, httplib::Response& res) {
    std::string changed = body;
    changed[10] ^= 0x01;
    res.set_content(changed, "application/octet-stream");
  });
  ASSERT_TRUE(plain.start());
  OfferedUpdate update = offer("/pkg");
  // A plain-HTTP URL is accepted; the signature check alone tells the intact file from the changed
  // one.
  update.download_url = plain.url("/pkg");
  Events events;
  auto result = download(update, events);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(contents(*result), package_);

  update.download_url = plain.url("/tampered");
  Events tampered_events;
  auto tampered = download(update, tampered_events);
  ASSERT_FALSE(tampered);
  EXPECT_EQ(tampered.error().text, minisign::kVerificationFailed);
  plain.stop();
}

TEST_F(PackageDownloadTest, AnHttpsDownloadIsNeverRedirectedToHttp) {
  TestHttpsServer plain(TestHttpsServer::PlainHttp{});
  std::atomic<int> served{0};
  plain.routes().Get("/pkg", [&](const httplib::Request&, httplib::Response& res) {
    ++served;
    res.set_content(as_text(package_), "application/octet-stream");
  });
  ASSERT_TRUE(plain.start());
  server_->routes().Get("/to-plain", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain.url("/pkg"));
  });
  // Routes added after start are still served by httplib.
  Events events;
  auto result = download(offer("/to-plain"), events);
  ASSERT_FALSE(result);
  // The redirect to plain HTTP ends the download with the insecure-redirect text before the plain
  // server is asked, so served stays 0.
  EXPECT_EQ(result.error().text, http::kInsecureRedirectText);
  EXPECT_EQ(served.load(), 0);
  EXPECT_THAT(folders(), IsEmpty());
  plain.stop();
}

TEST_F(PackageDownloadTest, PackagesAboveTheLimitAreRefused) {
  struct Case {
    const char* path;
    bool announced;
  };
  // /huge announces its size, while /endless sends chunked data without one.
  for (const Case& c : {Case{"/huge", true}, Case{"/endless", false}}) {
    SCOPED_TRACE(c.path);
    endless_sent_ = 0;
    OfferedUpdate update = offer(c.path);
    // The limit is lowered to 1 MiB, far below what either route sends.
    update.install.limits.max_package_bytes = 1 << 20;
    Events events;
    auto result = download(update, events);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::too_large);
    if (c.announced) {
      // An announced size over the limit is refused from the header, before any chunk; 100 GiB is
      // 107374182400 bytes.
      EXPECT_EQ(result.error().text, "the server announced an update package of 107374182400 bytes, more than the "
                                     "1048576 bytes allowed");
      EXPECT_THAT(events.chunks, IsEmpty()) << "nothing of the body is taken";
    } else {
      // Without a length, the limit is hit while reading, after at most 1 MiB has been reported.
      EXPECT_EQ(result.error().text, "the update package is larger than the 1048576 bytes allowed");
      EXPECT_LE(events.bytes(), 1u << 20);
    }
    EXPECT_EQ(events.finished, 0);
    // The servers stop by themselves only at 64 MiB (/huge) or 256 MiB (/endless). Staying below
    // 64 MiB shows that the client ended the transfer.
    EXPECT_LT(endless_sent_.load(), std::uint64_t{64} << 20) << "the transfer went on";
    EXPECT_THAT(folders(), IsEmpty());
  }
}

TEST_F(PackageDownloadTest, AStalledTransferEndsAtTheLowSpeedLimit) {
  OfferedUpdate update = offer("/stall");
  // A one-second low-speed window ends the stall long before the server's 30 s hold.
  update.request.low_speed_time = std::chrono::seconds(1);
  Events events;
  // Runs asynchronously, so a transfer that never ends fails the wait instead of hanging the test.
  auto result = std::async(std::launch::async, [&] { return download(update, events); });
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready) << "a stalled transfer never ended";
  // The server's hold is released only after the client has returned.
  server_->release();
  auto outcome = result.get();
  ASSERT_FALSE(outcome);
  // The kind is timed_out. Since /stall sends no ETag, the part is not kept.
  EXPECT_EQ(outcome.error().kind, ErrorKind::timed_out);
  EXPECT_EQ(events.finished, 0);
  // The server named no validator: nothing to continue, nothing left.
  EXPECT_THAT(folders(), IsEmpty());
}

TEST_F(PackageDownloadTest, ABrokenDownloadContinuesWhereItStopped) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    // Each round starts from an empty temp folder, so no part from the previous round is resumed.
    for (const auto& folder : folders()) fs::remove_all(folder);
    auto signature = signer_->sign_b64(package_, "timestamp:1\tversion:0.5.0", "a", legacy);
    ASSERT_TRUE(signature) << signature.error();
    // The first request is cut off; the ETag v1 is the validator the client must send back.
    set_resumable(package_, "\"v1\"", /*cut=*/true);

    Events first;
    auto broken = download(offer("/resumable", *signature), first);
    ASSERT_FALSE(broken);
    // The kind is failed, and the bytes reported so far are the part kept on disk.
    EXPECT_EQ(broken.error().kind, ErrorKind::failed);
    const std::uint64_t kept = first.bytes();
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, package_.size());
    ASSERT_EQ(folders().size(), 1u) << "the part stays for the next try";

    // Counts only what the second request sends.
    resumable_sent_ = 0;
    Events second;
    auto resumed = download(offer("/resumable", *signature), second);
    ASSERT_TRUE(resumed) << resumed.error().text;
    EXPECT_EQ(contents(*resumed), package_);
    // The server sent exactly the bytes missing from the part.
    EXPECT_EQ(resumable_sent_.load(), package_.size() - kept) << "only the missing part is sent again";
    ASSERT_FALSE(second.chunks.empty());
    // The resumed download first reports the kept bytes in one chunk, with the full size as total,
    // so progress starts where it stopped.
    EXPECT_EQ(second.chunks.front(), std::make_pair(static_cast<std::size_t>(kept),
                                                    std::optional<std::uint64_t>(package_.size())))
        << "the part on disk counts as downloaded";
    EXPECT_EQ(second.bytes(), package_.size());
    // The first request had no range headers; the second asked for the rest with Range bytes=kept-
    // and If-Range v1.
    EXPECT_THAT(ranges_seen(), ElementsAre("|", "bytes=" + std::to_string(kept) + "-|\"v1\""));
    // The resume record is removed once the file has verified.
    EXPECT_FALSE(fs::exists(resumed->folder / kResumeRecordName));
    fs::remove_all(resumed->folder);
  }
}

TEST_F(PackageDownloadTest, AChangedValidatorStartsTheDownloadOver) {
  set_resumable(package_, "\"v1\"", /*cut=*/true);
  Events first;
  ASSERT_FALSE(download(offer("/resumable"), first));
  ASSERT_EQ(folders().size(), 1u);

  // The server now has another file under the URL: the If-Range no longer
  // matches, the whole file comes again and replaces the part.
  set_resumable(package_, "\"v2\"", /*cut=*/false);
  Events second;
  auto result = download(offer("/resumable"), second);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(contents(*result), package_);
  // The server sent the whole body again, because v1 no longer matched.
  EXPECT_EQ(resumable_sent_.load(), package_.size());
  EXPECT_EQ(second.bytes(), package_.size());
  // Still one folder, so the new file took the part's place rather than sitting beside it.
  EXPECT_EQ(folders().size(), 1u);

  // A download of another URL does not continue a part of this one.
  fs::remove_all(result->folder);
  set_resumable(package_, "\"v3\"", /*cut=*/true);
  Events third;
  // A fresh broken part of /resumable now lies in the temp folder.
  ASSERT_FALSE(download(offer("/resumable"), third));
  set_resumable(package_, "\"v3\"", /*cut=*/false);
  Events other;
  auto elsewhere = download(offer("/pkg"), other);
  ASSERT_TRUE(elsewhere) << elsewhere.error().text;
  EXPECT_EQ(other.bytes(), package_.size());
  // Downloading /pkg removed the part that belonged to /resumable.
  EXPECT_EQ(folders().size(), 1u) << "the stale part of the other URL is gone";
}

TEST_F(PackageDownloadTest, ABrokenDownloadOfAnOlderVersionIsRemovedWhenANewerOneStarts) {
  set_resumable(package_, "\"v1\"", /*cut=*/true);
  Events first;
  ASSERT_FALSE(download(offer("/resumable"), first));
  ASSERT_EQ(folders().size(), 1u) << "the part of 0.5.0 stays for the next try";
  const fs::path broken = folders().front();

  // Left alone: an installer's folder (no resume record) of an older
  // version, and another product's broken download.
  const fs::path installers = temp_.path() / "Wrenfold Reader-0.4.8-updater-abcDEF";
  const fs::path other_product = temp_.path() / "Other Reader-0.4.0-updater-abcDEF";
  for (const fs::path& folder : {installers, other_product}) {
    fs::create_directory(folder);
    // Given the same owner-only mode that the download's own folders have.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
  }
  fs::copy_file(broken / kResumeRecordName, other_product / kResumeRecordName);

  // 0.5.1 is offered before 0.5.0 was ever finished.
  auto newer = signer_->sign_b64(package_, "timestamp:1\tversion:0.5.1");
  ASSERT_TRUE(newer) << newer.error();
  set_resumable(package_, "\"v2\"", /*cut=*/false);
  Events second;
  // The newer version needs a signature whose comment names 0.5.1, because the signed version must
  // match the offer.
  auto result = download(offer("/pkg", *newer, "0.5.1"), second);
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_FALSE(fs::exists(broken)) << "the older version's part is gone";
  // Only this product's older part went; the new folder, the installers' folder and the other
  // product's folder remain.
  EXPECT_THAT(folders(), UnorderedElementsAre(result->folder, installers, other_product));
}

TEST_F(PackageDownloadTest, CancelBeforeTheFirstByteAsksNothing) {
  auto cancel = threads::CancelSignal::create();
  // Raised before the call, so there is no request, no chunk and no folder, and the text is the
  // transport's cancel text.
  cancel->raise();
  Events events;
  auto result = download(offer("/pkg"), events, cancel);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::cancelled);
  EXPECT_EQ(result.error().text, http::kCancelledText);
  EXPECT_THAT(events.chunks, IsEmpty());
  EXPECT_EQ(events.finished, 0);
  EXPECT_THAT(log_.all(), IsEmpty());
  EXPECT_THAT(folders(), IsEmpty());
}

TEST_F(PackageDownloadTest, CancelDuringAStalledTransfer) {
  auto cancel = threads::CancelSignal::create();
  Flag first_chunk;
  std::atomic<std::size_t> chunks_seen{0};
  std::atomic<std::size_t> chunks_at_raise{0};
  std::thread canceller([&] {
    // Waits for the first chunk, then 200 ms for the rest of the 64 KiB; after that the server
    // holds and nothing more arrives.
    ASSERT_TRUE(first_chunk.wait());
    // Let the 64 KiB the server sent arrive; then nothing more comes.
    std::this_thread::sleep_for(200ms);
    cancel->raise();
    // Counts the chunks at the raise; an equal count at the end shows that none was reported after
    // it.
    chunks_at_raise = chunks_seen.load();
  });
  Events events;
  auto result = download(offer("/stall"), events, cancel, [&] {
    ++chunks_seen;
    first_chunk.set();
  });
  // Joined before release(), so the raise happened while the server still held the transfer.
  canceller.join();
  server_->release();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::cancelled);
  EXPECT_EQ(events.chunks.size(), chunks_at_raise.load());
  EXPECT_EQ(events.finished, 0);
  EXPECT_THAT(folders(), IsEmpty()) << "a cancelled download leaves nothing behind";
}

TEST_F(PackageDownloadTest, NoChunkIsReportedAfterTheRaise) {
  auto cancel = threads::CancelSignal::create();
  Events events;
  // Raised while the transport holds more chunks of a fast transfer.
  auto result = download(offer("/pkg"), events, cancel, [&] { cancel->raise(); });
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::cancelled);
  // Raised inside the first chunk callback. Exactly one chunk is reported even though the fast
  // transfer had more under way, and finished never comes.
  EXPECT_EQ(events.chunks.size(), 1u);
  EXPECT_EQ(events.finished, 0);
}

TEST_F(PackageDownloadTest, CancelAfterTheLastByteChangesNothing) {
  auto cancel = threads::CancelSignal::create();
  Events events;
  // Raised from the finished callback, after every byte, so the download still verifies and
  // returns its package.
  auto result = download(offer("/pkg"), events, cancel, {}, [&] { cancel->raise(); });
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(contents(*result), package_);
  EXPECT_TRUE(cancel->raised());
  EXPECT_EQ(events.finished, 1);
}

}  // namespace
}  // namespace wrenfold::update
