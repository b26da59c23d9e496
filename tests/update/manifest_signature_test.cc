// The manifest's own signature, made by the real minisign tool: which
// manifests pass, and that each refusal has its kind.
#include "update/manifest_signature.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "update/release_signer.h"

namespace wrenfold::update {
namespace {

using testing::ReleaseSigner;

// The issue time written in kFortnight and kNever, in Unix seconds.
constexpr UnixSeconds kIssued = 1797206400;  // 2026-12-14T00:00:00Z
constexpr UnixSeconds kDay = 86400;
// A signed comment in the manifest form; its expiry is exactly 14 days after issue, while kNever
// has none.
constexpr const char* kFortnight = "wrenfold-manifest issued=2026-12-14T00:00:00Z expires=2026-12-28T00:00:00Z";
constexpr const char* kNever = "wrenfold-manifest issued=2026-12-14T00:00:00Z expires=never";

// A view of the string's bytes without a copy, so the string must outlive the span.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class ManifestSignature : public ::testing::Test {
 protected:
  void SetUp() override {
    // Built from the minisign tool path given at build time. Only key a becomes trusted, so
    // anything signed with another key of the signer has to be refused.
    auto made = ReleaseSigner::create(WRENFOLD_MINISIGN);
    ASSERT_TRUE(made.has_value()) << made.error();
    signer_.emplace(std::move(*made));
    auto keys = minisign::read_trusted_keys({signer_->pubkey_b64("a")});
    ASSERT_TRUE(keys.has_value()) << keys.error();
    trusted_ = std::move(*keys);
  }

  // The .minisig file's text for `manifest` signed with `key` and `comment`.
  std::string signature(const std::string& manifest, const char* comment, const char* key = "a") {
    // sign_b64 gives the base64 of the .minisig file, and decoding it yields the text that
    // check_manifest_signature reads. On failure the test is marked failed and an empty text goes
    // on, so that later checks still report.
    auto b64 = signer_->sign_b64(bytes_of(manifest), comment, key);
    EXPECT_TRUE(b64.has_value()) << b64.error();
    auto text = minisign::decode_base64_text(b64.value_or(""));
    EXPECT_TRUE(text.has_value()) << text.error();
    return text.value_or("");
  }

  // The check's inputs: the trusted keys, the current time, and the issue time of the newest
  // manifest accepted before, if there is one.
  ManifestCheck at(UnixSeconds clock, std::optional<UnixSeconds> newest = std::nullopt) const {
    return ManifestCheck{trusted_, clock, newest};
  }

  const std::string manifest_ = R"({"version":"0.5.0","platforms":{}})";
  std::optional<ReleaseSigner> signer_;
  std::vector<minisign::PublicKey> trusted_;
};

TEST_F(ManifestSignature, AFreshSignedManifestPassesUntilItExpires) {
  struct Case {
    const char* name;
    const char* comment;
    UnixSeconds clock;
    std::optional<UnixSeconds> newest;
    std::optional<ManifestRefusal> refusal;
  };
  // Expiry is exclusive: issued + 14 days - 1 passes and issued + 14 days is refused. A newest
  // time equal to the issue time passes, while a later one is a rollback. With the clock set back,
  // the effective time is the newest accepted time, issued + 20 days, which lies past the expiry.
  // Although the manifest is also older than the newest, the expected kind is expired. A clock
  // before the issue time is no refusal.
  const Case cases[] = {
      {"a day after issue", kFortnight, kIssued + kDay, std::nullopt, std::nullopt},
      {"a second before expiry", kFortnight, kIssued + 14 * kDay - 1, std::nullopt, std::nullopt},
      {"at expiry", kFortnight, kIssued + 14 * kDay, std::nullopt, ManifestRefusal::expired},
      {"without expiry, years later", kNever, kIssued + 3000 * kDay, std::nullopt, std::nullopt},
      {"the same manifest again", kFortnight, kIssued + kDay, kIssued, std::nullopt},
      {"older than the newest accepted", kFortnight, kIssued + 2 * kDay, kIssued + kDay, ManifestRefusal::rolled_back},
      // The clock set back to within the old manifest's window: "now" is
      // still the newest accepted issue time, past its expiry.
      {"the clock set back", kFortnight, kIssued + kDay, kIssued + 20 * kDay, ManifestRefusal::expired},
      {"a clock before the issue time", kNever, kIssued - 30 * kDay, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string signed_text = signature(manifest_, c.comment);
    auto checked = check_manifest_signature(at(c.clock, c.newest), signed_text, bytes_of(manifest_));
    if (!c.refusal) {
      ASSERT_TRUE(checked.has_value()) << checked.error().text;
      // The issue time comes from the signed comment, not from the clock.
      EXPECT_EQ(checked->issued, kIssued);
    } else {
      ASSERT_FALSE(checked.has_value());
      EXPECT_EQ(checked.error().kind, *c.refusal);
    }
  }
  // Only the text is pinned here; the kind for this case is covered by the table above.
  auto expired = check_manifest_signature(at(kIssued + 15 * kDay), signature(manifest_, kFortnight), bytes_of(manifest_));
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error().text, "the update information is out of date");
}

TEST_F(ManifestSignature, OnlyTheTrustedKeysSignatureOverTheseBytesPasses) {
  const std::string good = signature(manifest_, kFortnight);
  std::string tampered_comment = good;
  // Moves the expiry in the trusted comment a year later. The global signature covers the comment,
  // so this reads as a mismatch and not as a longer validity.
  tampered_comment.replace(tampered_comment.find("2026-12-28"), 10, "2027-12-28");
  const std::string other_manifest = R"({"version":"0.4.9","platforms":{}})";

  struct Case {
    const char* name;
    std::optional<std::string> signature_text;
    std::string manifest;
    ManifestRefusal refusal;
    const char* text;
  };
  // A missing signature, a foreign key, bytes other than the signed ones, and a changed comment
  // each have their own kind. Text that is no signature, or a valid signature whose comment is not
  // in the manifest form, is unreadable. The error text is compared only where a case names one.
  const Case cases[] = {
      {"no signature served", std::nullopt, manifest_, ManifestRefusal::unsigned_manifest, kManifestUnsignedText},
      {"another key", signature(manifest_, kFortnight, "b"), manifest_, ManifestRefusal::untrusted_key,
       kManifestUntrustedText},
      {"other bytes", good, other_manifest, ManifestRefusal::mismatch, kManifestMismatchText},
      {"a longer expiry written in", tampered_comment, manifest_, ManifestRefusal::mismatch, kManifestMismatchText},
      {"not a signature", std::string("hello\n"), manifest_, ManifestRefusal::unreadable, nullptr},
      {"a package's comment", signature(manifest_, "timestamp:1797206400\tfile:latest.json"), manifest_,
       ManifestRefusal::unreadable, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::string_view> text;
    // The view points into the case's string, which lives for the whole iteration.
    if (c.signature_text) text = *c.signature_text;
    auto checked = check_manifest_signature(at(kIssued + kDay), text, bytes_of(c.manifest));
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().kind, c.refusal) << checked.error().text;
    if (c.text) {
      EXPECT_EQ(checked.error().text, c.text);
    }
  }
}

TEST(ManifestComment, ReadsTheIssueAndExpiryStrictly) {
  struct Case {
    const char* comment;
    std::optional<ManifestValidity> expected;
  };
  // The comment must open with the manifest tag followed by single blanks between fields. It must
  // hold issued and expires once each, in any order, and may carry further key=value fields. A
  // time may have an offset, which is folded into the instant, so 01:00 at +01:00 equals the Z
  // time. Refused: a date without a time, a doubled or trailing blank, an empty key, an expiry
  // before the issue, and an expiry that is neither a time nor never.
  const Case cases[] = {
      {kFortnight, ManifestValidity{kIssued, kIssued + 14 * kDay}},
      {kNever, ManifestValidity{kIssued, std::nullopt}},
      {"wrenfold-manifest expires=never issued=2026-12-14T01:00:00+01:00", ManifestValidity{kIssued, std::nullopt}},
      {"wrenfold-manifest issued=2026-12-14T00:00:00Z expires=never channel=stable", ManifestValidity{kIssued, std::nullopt}},
      {"wrenfold-manifest", std::nullopt},
      {"", std::nullopt},
      {"wrenfold-package issued=2026-12-14T00:00:00Z expires=never", std::nullopt},
      {"wrenfold-manifest issued=2026-12-14 expires=never", std::nullopt},
      {"wrenfold-manifest issued=2026-12-14T00:00:00Z", std::nullopt},
      {"wrenfold-manifest expires=never", std::nullopt},
      {"wrenfold-manifest issued=2026-12-14T00:00:00Z issued=2026-12-15T00:00:00Z expires=never", std::nullopt},
      {"wrenfold-manifest issued=2026-12-14T00:00:00Z expires=never expires=never", std::nullopt},
      {"wrenfold-manifest  issued=2026-12-14T00:00:00Z expires=never", std::nullopt},
      {"wrenfold-manifest issued=2026-12-14T00:00:00Z expires=never ", std::nullopt},
      {"wrenfold-manifest issued=2026-12-14T00:00:00Z expires=2026-12-13T00:00:00Z", std::nullopt},
      {"wrenfold-manifest issued=2026-12-14T00:00:00Z expires=later", std::nullopt},
      {"wrenfold-manifest =x issued=2026-12-14T00:00:00Z expires=never", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.comment);
    auto parsed = parse_manifest_comment(c.comment);
    if (c.expected) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      EXPECT_EQ(*parsed, *c.expected);
    } else {
      EXPECT_FALSE(parsed.has_value());
    }
  }
  // This comment is valid apart from its length. The note field pushes it past
  // kMaxManifestCommentBytes, so the limit alone refuses it.
  std::string long_comment = std::string(kNever) + " note=" + std::string(kMaxManifestCommentBytes, 'x');
  EXPECT_FALSE(parse_manifest_comment(long_comment).has_value());
}

}  // namespace
}  // namespace wrenfold::update
