// The update check of a build that requires the manifest's signature,
// against a real HTTPS server on 127.0.0.1 serving latest.json and
// latest.json.minisig made by the real minisign tool.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/minisign/minisign.h"
#include "support/temp_folder.h"
#include "support/test_https_server.h"
#include "support/utc_time_text.h"
#include "update/check.h"
#include "update/manifest_history.h"
#include "update/manifest_signature.h"
#include "update/release_signer.h"
#include "update/update_test_support.h"

namespace wrenfold::update {
namespace {

using testing::ReleaseSigner;
using testing::RequestLog;
using testing::TempFolder;
using testing::utc_time_text;
using testkit::TestHttpsServer;

// Seconds in a day, used to build issue and expiry times.
constexpr UnixSeconds kDay = 86400;

UnixSeconds now() { return std::time(nullptr); }

// Builds the trusted comment a manifest signature carries. A missing expiry is written as never.
std::string comment(UnixSeconds issued, std::optional<UnixSeconds> expires) {
  return "wrenfold-manifest issued=" + utc_time_text(issued) + " expires=" + (expires ? utc_time_text(*expires) : "never");
}

// Only the version varies, so signing one version while serving another makes the signed bytes
// differ.
std::string manifest(std::string_view version) {
  return std::string(R"({"version":")") + std::string(version) +
         R"(","url":"https://downloads.example/p.zip","signature":"c2ln"})";
}

// What one mirror serves: the manifest (or a status without one) and its
// signature file (or a status without one).
struct Mirror {
  // A status of 204 is served with no body.
  int status = 200;
  std::string body;
  std::optional<std::string> signature;  // none: 404
};

class SignedUpdateCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::clear_proxy_environment();
    auto tls = testing::shared_test_tls();
    ASSERT_TRUE(tls) << tls.error();
    tls_ = *tls;
    // Set-up fails here if minisign is missing or cannot make the keys.
    auto signer = ReleaseSigner::create(WRENFOLD_MINISIGN);
    ASSERT_TRUE(signer) << signer.error();
    signer_.emplace(std::move(*signer));
    server_ = std::make_unique<TestHttpsServer>(tls_->server.cert_file, tls_->server.key_file);
    // The pattern captures the mirror name and whether .minisig was asked for. An unknown name
    // gets status 599, and a mirror without a signature gets 404.
    server_->routes().Get(R"(/(\w+)/latest\.json(\.minisig)?)", [this](const httplib::Request& req,
                                                                       httplib::Response& res) {
      log_.add(req);
      // mutex_ guards mirrors_ against serve() calls from the test thread while the server thread
      // answers.
      std::lock_guard lock(mutex_);
      auto mirror = mirrors_.find(req.matches[1]);
      if (mirror == mirrors_.end()) {
        res.status = 599;
      } else if (req.matches[2].matched) {
        if (mirror->second.signature) {
          res.set_content(*mirror->second.signature, "application/octet-stream");
        } else {
          res.status = 404;
        }
      } else {
        res.status = mirror->second.status;
        if (mirror->second.status != 204) res.set_content(mirror->second.body, "application/json");
      }
    });
    ASSERT_TRUE(server_->start());
  }

  void TearDown() override { server_->stop(); }

  // The .minisig file's text for `bytes`, by key `key`.
  std::string sign(const std::string& bytes, const std::string& trusted_comment, const char* key = "a") {
    auto b64 = signer_->sign_b64({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()},
                                 trusted_comment, key);
    EXPECT_TRUE(b64) << b64.error();
    // sign_b64 returns the .minisig file in base64, and decoding it gives the text the server
    // sends. On failure the test is marked failed and an empty text is served.
    auto text = minisign::decode_base64_text(b64.value_or(""));
    EXPECT_TRUE(text) << text.error();
    return text.value_or("");
  }

  // A mirror serving `version` signed now by `key`, for `days`.
  Mirror fresh(std::string_view version, UnixSeconds issued = now(), const char* key = "a") {
    const std::string body = manifest(version);
    // Valid for 14 days from issued. For example, a manifest issued 60 seconds ago expires 14 days
    // after that moment.
    return Mirror{200, body, sign(body, comment(issued, issued + 14 * kDay), key)};
  }

  void serve(const std::string& name, Mirror mirror) {
    std::lock_guard lock(mutex_);
    mirrors_[name] = std::move(mirror);
  }

  // A client for 0.4.9 that trusts key a (and `also`), asking `names` in
  // order, keeping its manifest history in this test's folder.
  UpdateClient client(const std::vector<std::string>& names, std::vector<std::string> also = {}) {
    auto made = testing::test_client({"https://unused.example/"}, tls_->pki.ca().cert_pem);
    EXPECT_TRUE(made) << made.error();
    // On failure a default client is returned, so the test goes on to its own assertions.
    if (!made) return UpdateClient{};
    // The placeholder endpoint is replaced by this server's per-mirror URLs, in the order given.
    made->endpoints.clear();
    for (const auto& name : names) made->endpoints.push_back(server_->url("/" + name + "/latest.json"));
    // Key a is trusted by every client, and the keys named in also are added after it.
    made->pubkeys = {signer_->pubkey_b64("a")};
    for (const auto& key : also) made->pubkeys.push_back(signer_->pubkey_b64(key));
    made->require_manifest_signature = true;
    // All checks in one test share this history file, which is how a later check sees an older
    // issue time as a rollback.
    made->manifest_history = history_;
    return std::move(*made);
  }

  std::vector<std::string> paths() const { return log_.paths(); }

  const testing::TestTls* tls_ = nullptr;
  std::optional<ReleaseSigner> signer_;
  std::unique_ptr<TestHttpsServer> server_;
  RequestLog log_;
  TempFolder data_;
  // Declared after data_, so the folder exists when this path is built from it.
  const std::filesystem::path history_ = data_ / "data" / kManifestHistoryFileName;
  std::mutex mutex_;
  std::map<std::string, Mirror> mirrors_;
};

TEST_F(SignedUpdateCheck, AFreshSignedManifestIsReadAndItsIssueTimeKept) {
  const UnixSeconds issued = now() - 60;
  serve("m", fresh("0.5.0", issued));
  auto offered = check_for_update(client({"m"}));
  ASSERT_TRUE(offered) << offered.error().text;
  ASSERT_TRUE(offered->has_value());
  EXPECT_EQ((*offered)->version, "0.5.0");
  // The signature first, then the manifest.
  EXPECT_THAT(paths(), ::testing::ElementsAre("/m/latest.json.minisig", "/m/latest.json"));
  // The signature request must not ask for JSON, while the manifest request must.
  EXPECT_NE(log_.all()[0].accept, "application/json") << "the signature is no JSON";
  EXPECT_EQ(log_.all()[1].accept, "application/json");
  EXPECT_EQ(read_newest_issued(history_), issued);
  // The history file holds the issue time as decimal seconds followed by a newline.
  EXPECT_EQ(testing::read_file(history_), std::to_string(issued) + "\n");
}

TEST_F(SignedUpdateCheck, EachRefusalHasItsKindAndTextAndNothingIsKept) {
  const UnixSeconds t = now();
  const std::string body = manifest("0.5.0");
  struct Case {
    const char* name;
    Mirror mirror;
    ErrorKind kind;
    std::string text;
    bool manifest_asked;
  };
  // Each case must be refused with its kind and a text starting with the given prefix.
  // manifest_asked says whether the manifest was fetched after the signature, meaning two requests
  // instead of one. expiring_now shows that an expiry equal to the current time already counts as
  // expired.
  const std::vector<Case> cases = {
      {"unsigned", Mirror{200, body, std::nullopt}, ErrorKind::bad_signature, kManifestUnsignedText, false},
      {"garbage", Mirror{200, body, "not a signature"}, ErrorKind::bad_signature,
       "the update information's signature cannot be read: ", true},
      {"other_key", Mirror{200, body, sign(body, comment(t, t + kDay), "b")}, ErrorKind::bad_signature,
       kManifestUntrustedText, true},
      {"other_bytes", Mirror{200, body, sign(manifest("0.5.1"), comment(t, t + kDay))}, ErrorKind::bad_signature,
       kManifestMismatchText, true},
      {"not_ours", Mirror{200, body, sign(body, "timestamp:1\tfile:latest.json")}, ErrorKind::bad_signature,
       "the update information's signature cannot be read: the trusted comment is not a manifest's", true},
      {"expired", Mirror{200, body, sign(body, comment(t - 20 * kDay, t - 6 * kDay))}, ErrorKind::expired,
       kManifestExpiredText, true},
      {"expiring_now", Mirror{200, body, sign(body, comment(t - kDay, t))}, ErrorKind::expired, kManifestExpiredText,
       true},
      {"unsigned_no_update", Mirror{204, "", std::nullopt}, ErrorKind::bad_signature, kManifestUnsignedText, false},
      {"no_update_signed_other", Mirror{204, "", sign(body, comment(t, t + kDay))}, ErrorKind::bad_signature,
       kManifestMismatchText, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.name, c.mirror);
    // Each case has its own mirror name and a cleared request log, so the request count reflects
    // only this check.
    log_.clear();
    auto offered = check_for_update(client({c.name}));
    ASSERT_FALSE(offered) << "accepted";
    EXPECT_EQ(offered.error().kind, c.kind) << offered.error().text;
    EXPECT_THAT(offered.error().text, ::testing::StartsWith(c.text));
    EXPECT_EQ(paths().size(), c.manifest_asked ? 2u : 1u);
    // No refusal creates the history file.
    EXPECT_FALSE(std::filesystem::exists(history_));
  }
}

TEST_F(SignedUpdateCheck, ASignedNoUpdateIsBelievedAndKept) {
  const UnixSeconds issued = now() - 5;
  // A 204 whose signature covers empty bytes and has no expiry is accepted as a signed no-update,
  // and its issue time is recorded.
  serve("m", Mirror{204, "", sign("", comment(issued, std::nullopt))});
  auto offered = check_for_update(client({"m"}));
  ASSERT_TRUE(offered) << offered.error().text;
  EXPECT_FALSE(offered->has_value());
  EXPECT_EQ(read_newest_issued(history_), issued);
}

TEST_F(SignedUpdateCheck, ARefreshedManifestIsAcceptedAndAnOlderOneAfterItRefused) {
  const UnixSeconds first = now() - 2 * kDay;
  const UnixSeconds refreshed = now() - 60;
  serve("m", fresh("0.5.0", first));
  ASSERT_TRUE(check_for_update(client({"m"})));
  serve("m", fresh("0.5.0", refreshed));
  ASSERT_TRUE(check_for_update(client({"m"})));
  EXPECT_EQ(read_newest_issued(history_), refreshed);

  // A mirror still serving the first one, still within its fortnight.
  serve("m", fresh("0.5.0", first));
  // The first issue time is older than the recorded one, so the manifest is refused as rolled back
  // and the history keeps the newer time.
  auto offered = check_for_update(client({"m"}));
  ASSERT_FALSE(offered);
  EXPECT_EQ(offered.error().kind, ErrorKind::rolled_back);
  EXPECT_EQ(offered.error().text, kManifestRolledBackText);
  EXPECT_EQ(read_newest_issued(history_), refreshed);
}

TEST_F(SignedUpdateCheck, ARefusedMirrorGivesWayToTheNextAndTheLastRefusalIsTold) {
  const UnixSeconds t = now();
  // stale expired 16 days ago, so the check moves on to good.
  serve("stale", Mirror{200, manifest("0.4.9"), sign(manifest("0.4.9"), comment(t - 30 * kDay, t - 16 * kDay))});
  serve("good", fresh("0.5.0"));
  auto offered = check_for_update(client({"stale", "good"}));
  ASSERT_TRUE(offered) << offered.error().text;
  ASSERT_TRUE(offered->has_value());
  EXPECT_EQ((*offered)->version, "0.5.0");

  serve("unsigned", Mirror{200, manifest("0.5.0"), std::nullopt});
  // When every mirror is refused, the error is the last mirror's: expired from stale, not
  // unsigned.
  auto refused = check_for_update(client({"unsigned", "stale"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::expired);
}

TEST_F(SignedUpdateCheck, AnyTrustedKeyMaySignTheManifest) {
  // Signed with key b, and accepted because this client also trusts b.
  serve("m", fresh("0.5.0", now(), "b"));
  auto offered = check_for_update(client({"m"}, {"b"}));
  ASSERT_TRUE(offered) << offered.error().text;
  EXPECT_TRUE(offered->has_value());
}

TEST_F(SignedUpdateCheck, AnOversizedSignatureIsRefusedWithoutAskingForTheManifest) {
  // The signature is one byte over the limit, so it is refused from the signature alone and only
  // one request is made.
  serve("big", Mirror{200, manifest("0.5.0"), std::string(kMaxManifestSignatureBytes + 1, 'x')});
  auto offered = check_for_update(client({"big"}));
  ASSERT_FALSE(offered);
  EXPECT_EQ(offered.error().kind, ErrorKind::bad_signature);
  EXPECT_THAT(paths(), ::testing::ElementsAre("/big/latest.json.minisig"));
}

}  // namespace
}  // namespace wrenfold::update
