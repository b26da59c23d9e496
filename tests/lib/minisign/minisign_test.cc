// Update signature checks against keys and signatures made by the real
// minisign tool (CI installs it; without it every test here fails).
#include "lib/minisign/minisign.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/base64.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"

extern char** environ;

namespace wrenfold::minisign {
namespace {

namespace fs = std::filesystem;
using wrenfold::testing::from_base64;
using wrenfold::testing::read_file;
using wrenfold::testing::run_tool;
using wrenfold::testing::to_base64;

// Closing sentence of the version-mismatch error; the expected message in the version test is
// built from the signed version, the offered version and this tail.
constexpr const char* kMismatchTail =
    ". The endpoint response may have been tampered with to force installing a different release.";

// Splits text at '\n' with std::getline. The newline is dropped but a '\r' before it stays, a last
// line without '\n' still counts, and empty text gives no lines. Tests index the result, e.g. [0]
// for the untrusted comment and [1] for the base64 key or signature line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Puts '\n' after every line, the last one included, so join_lines(lines_of(t)) gives back t for
// any file that ended in a newline, such as a minisign signature file.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + '\n';
  return text;
}

// Keys, a package and its signatures made once for the whole suite.
class MinisignTool {
 public:
  // Each failure is stored in problem_ and ends the constructor instead of throwing. SetUp checks
  // problem() before every test, so a missing tool or failed setup is reported by each test rather
  // than aborting the suite.
  MinisignTool() {
    // sodium_init returns a negative value on failure; 0 and 1 (already initialised) both count as
    // success.
    if (sodium_init() < 0) {
      problem_ = "sodium_init failed";
      return;
    }
    if (!fs::exists(WRENFOLD_MINISIGN)) {
      problem_ = std::string("minisign not found at ") + WRENFOLD_MINISIGN + " (tools/install-deps.sh installs it)";
      return;
    }
    // mkdtemp rewrites the XXXXXX in this writable array and creates the directory, so the array
    // must not be a string literal; every file the suite makes lives under it.
    char pattern[] = "/tmp/wrenfold-minisign-test-XXXXXX";
    if (!mkdtemp(pattern)) {
      problem_ = "mkdtemp failed";
      return;
    }
    // Set only after mkdtemp succeeds, which is how the destructor tells whether there is a
    // directory to remove.
    dir_ = pattern;
    // The package is 100000 bytes from a fixed linear congruential sequence seeded with 12345, so
    // it is the same on every run without reading any file. Only the top byte of each 32-bit state
    // is kept, because the low bits of such a generator repeat with short periods.
    package_.resize(100000);
    uint32_t x = 12345;
    for (auto& byte : package_) {
      x = x * 1103515245u + 12345u;
      byte = static_cast<uint8_t>(x >> 24);
    }
    // minisign signs files, so the bytes are written to package.bin for -m; the in-memory copy in
    // package_ is what the tests hand to the verifier.
    std::ofstream(dir_ / "package.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(package_.data()), static_cast<std::streamsize>(package_.size()));
    // Three key pairs: a is the key the check helper lists, and b and c make signatures that must
    // be refused, or are listed alongside a.
    for (const char* name : {"a", "b", "c"}) {
      // -G generates a key pair, writing the public key to the -p path and the secret key to the
      // -s path. -W leaves the secret key unencrypted, so later signing needs no password. The
      // tool's output goes to the log file, which is read back for the failure text.
      if (!run_tool({WRENFOLD_MINISIGN, "-G", "-W", "-p", (dir_ / (std::string(name) + ".pub")).string(), "-s",
                (dir_ / (std::string(name) + ".key")).string()},
               dir_ / "log")) {
        problem_ = "minisign -G failed: " + read_file(dir_ / "log");
        return;
      }
    }
  }
  // Removes every key, package and signature the suite made; an empty dir_ means mkdtemp never
  // succeeded and there is nothing to remove.
  ~MinisignTool() {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  const std::string& problem() const { return problem_; }
  std::span<const uint8_t> package() const { return package_; }

  // The public key file's text, and its base64 form.
  std::string key_text(const std::string& name) const { return read_file(dir_ / (name + ".pub")); }
  // verify_update_signature takes each key as the base64 of the whole public key file, comment
  // line included.
  std::string key_b64(const std::string& name) const { return to_base64(key_text(name)); }
  // The key id as minisign names it in the key file's comment.
  std::string key_id(const std::string& name) const {
    // The first line of a minisign public key file is its untrusted comment, which ends with the
    // key id in hex. The remainder after the prefix is returned, for comparison with key_id_text
    // and for the expected mismatch messages.
    const std::string comment = lines_of(key_text(name))[0];
    const std::string prefix = "untrusted comment: minisign public key ";
    EXPECT_TRUE(comment.starts_with(prefix)) << comment;
    return comment.substr(prefix.size());
  }

  // The text of a signature file for the package, made with key `name`;
  // `legacy` signs the package itself ("Ed"), otherwise its hash ("ED").
  std::string signature_text(const std::string& name, const std::string& trusted_comment, bool legacy) {
    // The counter gives each signature its own file (sig1, sig2 and so on), so a later signature
    // never overwrites one whose text a test still uses.
    const fs::path out = dir_ / ("sig" + std::to_string(++count_));
    // -S signs, -s names the secret key, -m the file to sign and -x where the signature file goes.
    // -t sets the trusted comment, which the global signature covers and which carries the version
    // field compared with the offered version.
    std::vector<std::string> argv = {WRENFOLD_MINISIGN, "-S", "-s", (dir_ / (name + ".key")).string(),
                                     "-m", (dir_ / "package.bin").string(), "-x", out.string(),
                                     "-t", trusted_comment};
    // -l asks for the legacy signature over the package bytes themselves.
    if (legacy) argv.push_back("-l");
    // A failed run is recorded as a test failure together with the tool's log, and the output file
    // is read regardless.
    EXPECT_TRUE(run_tool(argv, dir_ / "log")) << read_file(dir_ / "log");
    return read_file(out);
  }
  std::string signature_b64(const std::string& name, const std::string& trusted_comment, bool legacy = false) {
    return to_base64(signature_text(name, trusted_comment, legacy));
  }

 private:
  // Empty when setup succeeded; otherwise the text of the first failure.
  std::string problem_;
  fs::path dir_;
  std::vector<uint8_t> package_;
  // Number of signatures made so far, used only to name their files.
  int count_ = 0;
};

// tool_ is created once for the suite and shared by every test in it, so all tests see the same
// keys a, b and c and the same package.
class UpdateSignature : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tool_ = new MinisignTool(); }
  static void TearDownTestSuite() {
    delete tool_;
    tool_ = nullptr;
  }
  // The ASSERT here ends the test before its body runs, so no test uses a tool whose setup failed.
  void SetUp() override { ASSERT_EQ(tool_->problem(), ""); }

  // Checks a signature with key a as the only listed key. The offered version defaults to 0.5.0,
  // so a signature whose trusted comment says version 0.5.0 or v0.5.0 passes unless a test offers
  // another version.
  static Status check(const std::string& signature_b64, std::span<const uint8_t> package,
                      std::string_view offered = "0.5.0") {
    return verify_update_signature({tool_->key_b64("a")}, signature_b64, package, offered);
  }
  // Shorthand for the unchanged package and the offered version 0.5.0.
  static Status check(const std::string& signature_b64) { return check(signature_b64, tool_->package()); }

  // Raw pointer created in SetUpTestSuite and deleted in TearDownTestSuite; the tests only read
  // through it.
  static MinisignTool* tool_;
};
MinisignTool* UpdateSignature::tool_ = nullptr;

// The ASSERT returns only from this helper, so a test with a table of cases carries on with the
// next case. It also keeps status.error() from being read on a success.
void expect_error(const Status& status, const std::string& text, const std::string& context = "") {
  ASSERT_FALSE(status.has_value()) << context << ": accepted, expected " << text;
  EXPECT_EQ(status.error(), text) << context;
}

// The key-mismatch text for a signature by `signed_with` checked against
// the trusted key ids `trusted` ("A, B").
std::string different_key(const std::string& signed_with, const std::string& trusted, bool several = false) {
  // Example: different_key("B", "A, C", true) gives kDifferentKey followed by " (signed with key
  // id B; trusted key ids: A, C)"; with several false the wording is "id:".
  return std::string(kDifferentKey) + " (signed with key id " + signed_with + "; trusted key " +
         (several ? "ids: " : "id: ") + trusted + ")";
}

// Both the prehashed ("ED") and the legacy ("Ed") signature must pass the full check and the
// lower-level parse and verify calls, so the fields the parser reads are checked against what
// minisign wrote.
TEST_F(UpdateSignature, AcceptsBothAlgorithmsAndReadsTheirFields) {
  for (bool legacy : {false, true}) {
    const std::string text = tool_->signature_text("a", "timestamp:1\tfile:package.bin\tversion:v0.5.0", legacy);
    EXPECT_TRUE(check(to_base64(text))) << (legacy ? "Ed" : "ED");

    // parse_public_key_text takes the file text itself, not the base64 form that
    // verify_update_signature takes.
    auto key = parse_public_key_text(tool_->key_text("a"));
    auto signature = parse_signature_text(text);
    ASSERT_TRUE(key && signature);
    EXPECT_EQ(signature->algorithm, legacy ? Algorithm::pure : Algorithm::prehashed);
    // A signature carries the id of the key that made it, which is how a key is picked from a
    // list.
    EXPECT_EQ(signature->key_id, key->key_id);
    EXPECT_EQ(signature->trusted_comment, "timestamp:1\tfile:package.bin\tversion:v0.5.0");
    EXPECT_TRUE(verify(*key, *signature, tool_->package()));

    // The key id is written as the key file names it.
    EXPECT_EQ(key_id_text(key->key_id), tool_->key_id("a"));
  }
}

// The 8 bytes are a little-endian number, written without leading zeros.
TEST(KeyIdText, IsTheLittleEndianNumberInHex) {
  // The first row shows the rule: bytes EF CD AB 89 67 45 23 01, read from the last byte down,
  // give 0x0123456789ABCDEF, which is written as 123456789ABCDEF with the leading zero dropped.
  struct Case {
    std::array<uint8_t, 8> id;
    const char* text;
  };
  const Case cases[] = {
      {{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}, "123456789ABCDEF"},
      {{0x01, 0, 0, 0, 0, 0, 0, 0}, "1"},
      {{0, 0, 0, 0, 0, 0, 0, 0x80}, "8000000000000000"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "FFFFFFFFFFFFFFFF"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(key_id_text(c.id), c.text);
}

// For each algorithm, one signature is reused while the package is changed in different ways; each
// change on its own must make verification fail.
TEST_F(UpdateSignature, ChangedPackageFailsVerification) {
  for (bool legacy : {false, true}) {
    const std::string sig = tool_->signature_b64("a", "timestamp:1\tfile:package.bin", legacy);
    const auto original = tool_->package();
    // One low bit is flipped at the first, middle and last byte, so a change at either end or in
    // between is caught.
    for (size_t at : {size_t{0}, original.size() / 2, original.size() - 1}) {
      std::vector<uint8_t> changed(original.begin(), original.end());
      changed[at] ^= 0x01;
      expect_error(check(sig, changed), kVerificationFailed, "byte " + std::to_string(at));
    }
    std::vector<uint8_t> longer(original.begin(), original.end());
    longer.push_back(0);
    expect_error(check(sig, longer), kVerificationFailed, "appended byte");
    // first() gives a view without the last byte, so no copy is needed.
    expect_error(check(sig, original.first(original.size() - 1)), kVerificationFailed, "dropped byte");
    // An empty span is a package of zero bytes, and it must fail like any other package the
    // signature was not made for.
    expect_error(check(sig, {}), kVerificationFailed, "empty package");
  }
}

// Signed by key b and checked with only key a listed, the error names both key ids instead of
// being a bare verification failure.
TEST_F(UpdateSignature, SignatureFromAnotherKeyNamesTheKeyMismatch) {
  for (bool legacy : {false, true}) {
    expect_error(check(tool_->signature_b64("b", "timestamp:1\tversion:0.5.0", legacy)),
                 different_key(tool_->key_id("b"), tool_->key_id("a")), legacy ? "Ed" : "ED");
  }
}

// A list of trusted keys: the signature's key id picks the key, and that
// key must verify it; keys that are not in the list verify nothing.
TEST_F(UpdateSignature, ATrustedKeyListAcceptsEachListedKeyAndNoOther) {
  // Hex key ids as minisign prints them, used for the expected mismatch messages.
  const std::string a = tool_->key_id("a"), b = tool_->key_id("b"), c = tool_->key_id("c");
  // Key b's public key under key a's id.
  const std::string key_a = from_base64(lines_of(tool_->key_text("a"))[1]);
  const std::string key_b = from_base64(lines_of(tool_->key_text("b"))[1]);
  // The key line is base64 inside the file, and the whole file is base64-encoded again, because
  // that is the form verify_update_signature takes.
  const std::string forged_a =
      to_base64("untrusted comment: forged\n" + to_base64(key_a.substr(0, 10) + key_b.substr(10)) + "\n");
  // Called at once so the changed package can be const; it differs from the signed package by one
  // bit in the middle byte.
  const auto changed = [&] {
    std::vector<uint8_t> bytes(tool_->package().begin(), tool_->package().end());
    bytes[bytes.size() / 2] ^= 0x01;
    return bytes;
  }();

  struct Case {
    const char* what;
    std::vector<std::string> trusted;  // key names, or "forged a"
    const char* signed_with;
    bool changed_package;
    std::string error;  // empty: accepted
  };
  // When key c signs with a and b listed, the error lists both ids, comma-separated, after "ids:".
  // The forged row lists the forged key after b, so a's id selects the forged key, and its public
  // key, which is b's, must still refuse a's signature.
  const Case cases[] = {
      {"one key, its signature", {"a"}, "a", false, ""},
      {"two keys, the first signs", {"a", "b"}, "a", false, ""},
      {"two keys, the second signs", {"a", "b"}, "b", false, ""},
      {"two keys listed the other way", {"b", "a"}, "a", false, ""},
      {"three keys, the last signs", {"a", "b", "c"}, "c", false, ""},
      {"one key, another signs", {"a"}, "b", false, different_key(b, a)},
      {"two keys, a third signs", {"a", "b"}, "c", false, different_key(c, a + ", " + b, true)},
      {"the chosen key checks the package", {"a", "b"}, "b", true, kVerificationFailed},
      {"the id picks the key, the key must verify", {"b", "forged a"}, "a", false, kVerificationFailed},
      {"no key at all", {}, "a", false, kInvalidEncoding},
  };
  for (const auto& c : cases) {
    std::vector<std::string> trusted;
    // Names become base64 key files in the listed order, and that order shows in the mismatch
    // text, e.g. "A, B".
    for (const auto& name : c.trusted) trusted.push_back(name == "forged a" ? forged_a : tool_->key_b64(name));
    // Every case runs with a fresh signature of each algorithm.
    for (bool legacy : {false, true}) {
      const auto status =
          verify_update_signature(trusted, tool_->signature_b64(c.signed_with, "version:0.5.0", legacy),
                                  c.changed_package ? std::span<const uint8_t>(changed) : tool_->package(), "0.5.0");
      const std::string context = std::string(c.what) + (legacy ? ", Ed" : ", ED");
      if (c.error.empty()) {
        EXPECT_TRUE(status) << context << ": " << status.error();
      } else {
        expect_error(status, c.error, context);
      }
    }
  }
}

// Every listed key is read before the signature: a defect in any of them is
// reported, whichever key signed.
TEST_F(UpdateSignature, ADefectiveKeyAnywhereInTheListIsReported) {
  // One good signature by a is reused; only the key list varies.
  const std::string sig = tool_->signature_b64("a", "version:0.5.0");
  // A key file with only its comment line has no key line to read.
  const std::string one_line = to_base64("untrusted comment: one line\n");
  expect_error(verify_update_signature({tool_->key_b64("a"), one_line}, sig, tool_->package(), "0.5.0"),
               kInvalidEncoding, "second key one line");
  // "AAA" is three characters, not a multiple of four, so its base64 decoding fails before any key
  // is read; the message is the decoder's.
  expect_error(verify_update_signature({tool_->key_b64("a"), "AAA"}, sig, tool_->package(), "0.5.0"),
               "Invalid input length.", "second key not base64");
  // An empty first key is reported even though key a, listed second, made the signature.
  expect_error(verify_update_signature({"", tool_->key_b64("a")}, sig, tool_->package(), "0.5.0"), kInvalidEncoding,
               "first key empty");
}

// Matching key ids get past the first check; the signatures themselves must
// still hold.
TEST_F(UpdateSignature, TamperingBehindAMatchingKeyIdFailsVerification) {
  // The signature file has four lines: untrusted comment, base64 signature, trusted comment and
  // base64 global signature. The test edits one line at a time and leaves the key id untouched.
  const auto lines = lines_of(tool_->signature_text("a", "timestamp:1\tfile:package.bin\tversion:0.5.0", false));
  ASSERT_EQ(lines.size(), 4u);

  auto comment_changed = lines;
  // The offered version changes together with the comment, so the version check would pass, and
  // only the global signature, which covers the trusted comment, can catch the edit.
  comment_changed[2] = "trusted comment: timestamp:1\tfile:package.bin\tversion:0.5.1";
  expect_error(check(to_base64(join_lines(comment_changed)), tool_->package(), "0.5.1"), kVerificationFailed,
               "trusted comment changed");

  auto global_changed = lines;
  std::string global = from_base64(lines[3]);
  // Byte 10 lies inside the global signature. Flipping one bit there keeps the length, so the
  // failure comes from verification, not from decoding.
  global[10] ^= 0x40;
  global_changed[3] = to_base64(global);
  expect_error(check(to_base64(join_lines(global_changed))), kVerificationFailed, "global signature changed");

  // "ED" relabelled "Ed": the signature over the hash is not one over the data.
  auto relabelled = lines;
  // The decoded signature line begins with its two algorithm bytes, "ED" for a signature over the
  // hash of the package.
  std::string sig = from_base64(lines[1]);
  ASSERT_EQ(sig.substr(0, 2), "ED");
  // Turns "ED" into "Ed", so the verifier checks the same bytes as a signature over the raw
  // package, which they are not.
  sig[1] = 'd';
  relabelled[1] = to_base64(sig);
  expect_error(check(to_base64(join_lines(relabelled))), kVerificationFailed, "algorithm relabelled");

  // Key b's public key presented under key a's id.
  std::string key_a = from_base64(lines_of(tool_->key_text("a"))[1]);
  std::string key_b = from_base64(lines_of(tool_->key_text("b"))[1]);
  // The same splice as in the key list test: a's algorithm and key id, then b's public key. The
  // key id check passes, and the signature check must fail.
  const std::string forged_key = key_a.substr(0, 10) + key_b.substr(10);
  const std::string forged_text = "untrusted comment: forged\n" + to_base64(forged_key) + "\n";
  expect_error(
      verify_update_signature({to_base64(forged_text)}, to_base64(join_lines(lines)), tool_->package(), "0.5.0"),
      kVerificationFailed, "other key under the same id");
}

TEST_F(UpdateSignature, SignedVersionMustMatchTheOfferedOne) {
  // A trusted comment without a version field would let any signed release
  // pass for any offered version (a rollback), so it is refused.
  static const char* const kUnsigned = "(no version field)";
  struct Case {
    const char* trusted_comment;
    const char* offered;
    const char* signed_for;  // nullptr: accepted
  };
  // The rows expect leading lowercase v's to be set aside when the rest parses as a semantic
  // version, as the v0.5.0 and vv0.5.0 rows show. Otherwise the texts must match exactly, so v0.5
  // against 0.5 or V0.5.0 against 0.5.0 is refused. A field named versions does not count as a
  // version field, and an empty "version:" is a mismatch rather than a missing field.
  const Case cases[] = {
      {"timestamp:1\tfile:x\tversion:v0.5.0", "0.5.0", nullptr},
      {"timestamp:1\tfile:x\tversion:0.5.0", "0.5.0", nullptr},
      {"timestamp:1\tversion:vv0.5.0", "v0.5.0", nullptr},
      {"timestamp:1\tfile:x", "0.5.0", kUnsigned},
      {"", "0.5.0", kUnsigned},
      {"timestamp:1\tfile:x\tversions:9.9.9", "9.9.9", kUnsigned},
      {"timestamp:1\tfile:x\tversion:0.5.1", "0.5.0", "0.5.1"},
      {"timestamp:1\tfile:x\tversion:v0.5.1", "0.5.0", "v0.5.1"},
      {"version:0.5.0-beta.1", "0.5.0-beta.1", nullptr},
      {"version:0.5.0-beta.1", "0.5.0", "0.5.0-beta.1"},
      {"version:0.5.0", "0.5.0-beta.1", "0.5.0"},
      // Build metadata is part of the version signed for.
      {"version:0.5.0+7", "0.5.0+7", nullptr},
      {"version:0.5.0+7", "0.5.0", "0.5.0+7"},
      {"version:0.5.0", "0.5.0+7", "0.5.0"},
      {"version:0.5.0+07", "0.5.0+7", "0.5.0+07"},
      // Only the first version field counts, and only one that begins so.
      {"version:0.5.0\tversion:0.6.0", "0.5.0", nullptr},
      {"version:0.5.0\tversion:0.6.0", "0.6.0", "0.5.0"},
      {"xversion:0.6.0\tfile:x", "0.5.0", kUnsigned},
      {"Version:0.6.0", "0.5.0", kUnsigned},
      // Not semantic versions: compared exactly as written.
      {"version:nightly-42", "nightly-42", nullptr},
      {"version:nightly-42", "vnightly-42", "nightly-42"},
      {"version:v0.5", "0.5", "v0.5"},
      {"version:0.5", "0.5", nullptr},
      {"version: 0.5.0", "0.5.0", " 0.5.0"},
      {"version:", "0.5.0", ""},
      {"version:V0.5.0", "0.5.0", "V0.5.0"},
  };
  for (const auto& c : cases) {
    // Each row gets its own signature by key a with that row's trusted comment, so only the
    // comment and the offered version differ between rows.
    const auto status = check(tool_->signature_b64("a", c.trusted_comment), tool_->package(), c.offered);
    const std::string context = std::string("comment \"") + c.trusted_comment + "\", offered " + c.offered;
    if (!c.signed_for) {
      EXPECT_TRUE(status) << context << ": " << status.error();
    } else if (c.signed_for == kUnsigned) {
      expect_error(status, kUnsignedVersion, context);
    } else {
      // The expected message quotes the signed version exactly as it stands after "version:", e.g.
      // " 0.5.0" with its blank.
      expect_error(status,
                   std::string("The update was signed for version ") + c.signed_for +
                       " but the update endpoint announced version " + c.offered + kMismatchTail,
                   context);
    }
  }
}

// Each row changes one thing in key a's file or in a signature by a, and expects one exact error
// or acceptance.
TEST_F(UpdateSignature, MalformedKeyOrSignatureGivesItsText) {
  const std::string key_text = tool_->key_text("a");
  const auto key_lines = lines_of(key_text);
  // key_bytes and sig_bytes are the decoded key and signature lines; the rows cut, lengthen or
  // relabel them to make wrong sizes and algorithms.
  const std::string key_bytes = from_base64(key_lines[1]);
  const std::string sig_text = tool_->signature_text("a", "timestamp:1\tversion:0.5.0", false);
  const auto sig_lines = lines_of(sig_text);
  const std::string sig_bytes = from_base64(sig_lines[1]);
  const std::string good_key = to_base64(key_text);
  const std::string good_sig = to_base64(sig_text);
  // Bytes 0xFF and 0xFE never occur in UTF-8, so this base64 decodes but is not text.
  const std::string not_utf8 = to_base64("untrusted comment: \xff\xfe\n");
  // The message quotes the base64 value as given, not the decoded bytes.
  const auto not_utf8_text = [](const std::string& b64) {
    return "The value \"" + b64 +
           "\" could not be decoded as UTF-8 text; it must be the base64-encoded contents of the release's "
           "signature file.";
  };
  // Keeps the real comment line and replaces the key line.
  const auto key_with_line = [&](const std::string& line) {
    return to_base64(key_lines[0] + "\n" + line + "\n");
  };
  // Copies the real signature's four lines, replaces the one at index and encodes the result.
  const auto sig_with = [&](size_t index, const std::string& line) {
    auto lines = sig_lines;
    lines[index] = line;
    return to_base64(join_lines(lines));
  };

  struct Case {
    const char* what;
    std::string key;
    std::string sig;
    std::string error;  // empty: accepted
  };
  // The rows fix the accepted sizes: a key line that decodes to 41 or 43 bytes is refused, as are
  // a 73-byte signature line and a 63-byte global signature. A key labelled "ED" is accepted, but
  // a signature labelled "ed" is not. CRLF line ends, extra lines after a key and a missing final
  // newline are accepted, while a signature needs exactly four lines. The decoder errors give the
  // byte value and the offset, e.g. the blank, 32, at offset 3 of "not base64!".
  const Case cases[] = {
      {"key not base64", "not base64!", good_sig, "Invalid symbol 32, offset 3."},
      {"key base64 with a line break", good_key.substr(0, 8) + "\n" + good_key.substr(8), good_sig,
       "Invalid symbol 10, offset 8."},
      {"key base64 without padding", good_key.substr(0, good_key.find('=')), good_sig, "Invalid input length."},
      {"key not UTF-8", not_utf8, good_sig, not_utf8_text(not_utf8)},
      {"sig not base64", good_key, "%%%%", "Invalid symbol 37, offset 0."},
      {"sig not UTF-8", good_key, not_utf8, not_utf8_text(not_utf8)},
      {"key empty", "", good_sig, kInvalidEncoding},
      {"key one line", to_base64(key_lines[0] + "\n"), good_sig, kInvalidEncoding},
      {"key line not base64", key_with_line("RWQ*"), good_sig, kInvalidEncoding},
      {"key 41 bytes", key_with_line(to_base64(key_bytes.substr(0, 41))), good_sig, kInvalidEncoding},
      {"key 43 bytes", key_with_line(to_base64(key_bytes + "x")), good_sig, kInvalidEncoding},
      {"key algorithm Xd", key_with_line(to_base64("Xd" + key_bytes.substr(2))), good_sig, kUnsupportedAlgorithm},
      {"key algorithm Ee", key_with_line(to_base64("Ee" + key_bytes.substr(2))), good_sig, kUnsupportedAlgorithm},
      {"key algorithm ED", key_with_line(to_base64("ED" + key_bytes.substr(2))), good_sig, ""},
      {"key with CRLF and extra lines", to_base64(key_lines[0] + "\r\n" + key_lines[1] + "\r\nmore\n"), good_sig, ""},
      {"key without final LF", to_base64(key_lines[0] + "\n" + key_lines[1]), good_sig, ""},
      {"sig empty", good_key, "", kInvalidEncoding},
      {"sig three lines", good_key, to_base64(sig_lines[0] + "\n" + sig_lines[1] + "\n" + sig_lines[2] + "\n"),
       kInvalidEncoding},
      {"sig five lines", good_key, to_base64(sig_text + "\n"), kInvalidEncoding},
      {"sig line 73 bytes", good_key, sig_with(1, to_base64(sig_bytes.substr(0, 73))), kInvalidEncoding},
      {"sig line not base64", good_key, sig_with(1, sig_lines[1] + " "), kInvalidEncoding},
      {"trusted comment prefix without blank", good_key, sig_with(2, "trusted comment:timestamp:1\tversion:0.5.0"),
       kInvalidEncoding},
      {"trusted comment prefix capitalised", good_key, sig_with(2, "Trusted comment: timestamp:1\tversion:0.5.0"),
       kInvalidEncoding},
      {"global signature 63 bytes", good_key, sig_with(3, to_base64(from_base64(sig_lines[3]).substr(0, 63))),
       kInvalidEncoding},
      {"sig algorithm Xd", good_key, sig_with(1, to_base64("Xd" + sig_bytes.substr(2))), kUnsupportedAlgorithm},
      {"sig algorithm ed", good_key, sig_with(1, to_base64("ed" + sig_bytes.substr(2))), kUnsupportedAlgorithm},
      {"sig CRLF, no final line end", good_key,
       to_base64(sig_lines[0] + "\r\n" + sig_lines[1] + "\r\n" + sig_lines[2] + "\r\n" + sig_lines[3]), ""},
  };
  // Each row is checked with just its key listed and offered version 0.5.0, which matches the
  // version in the signature's comment.
  for (const auto& c : cases) {
    const auto status = verify_update_signature({c.key}, c.sig, tool_->package(), "0.5.0");
    if (c.error.empty()) {
      EXPECT_TRUE(status) << c.what << ": " << status.error();
    } else {
      expect_error(status, c.error, c.what);
    }
  }
}

// Encoding problems are found before any key or signature comparison:
// what is reported is the first defect in the checking order.
TEST_F(UpdateSignature, ReportsTheFirstDefectInCheckingOrder) {
  // A signature by key b whose trusted comment has no version field. Each check below makes two or
  // more things wrong at once and expects the one found first.
  const auto sig_lines = lines_of(tool_->signature_text("b", "timestamp:1", false));
  const std::string other_key_sig = to_base64(join_lines(sig_lines));
  auto bad_global = sig_lines;
  // "AAAA" decodes to only three bytes, so this line is valid base64 but cannot be a global
  // signature.
  bad_global[3] = "AAAA";
  auto bad_algorithm_and_global = bad_global;
  std::string bytes = from_base64(sig_lines[1]);
  // Byte 0 is the first algorithm byte, so the signature line now also names an unknown algorithm.
  bytes[0] = 'X';
  bad_algorithm_and_global[1] = to_base64(bytes);

  // Key defects come before signature defects.
  expect_error(verify_update_signature({"AAA"}, "***", tool_->package(), "0.5.0"), "Invalid input length.");
  expect_error(verify_update_signature({to_base64("one line")}, "***", tool_->package(), "0.5.0"), kInvalidEncoding);
  // A malformed signature from another key is reported as malformed.
  expect_error(check(to_base64(join_lines(bad_global))), kInvalidEncoding);
  // Encoding before algorithm.
  expect_error(check(to_base64(join_lines(bad_algorithm_and_global))), kInvalidEncoding);
  // Key ids before the signatures, which are before the version.
  expect_error(check(other_key_sig, tool_->package(), "9.9.9"), different_key(tool_->key_id("b"), tool_->key_id("a")));
  std::vector<uint8_t> changed(tool_->package().begin(), tool_->package().end());
  changed[0] ^= 1;
  // Signed by a for 0.5.1, offered 0.5.0, over a changed package: the verification failure is
  // reported before the version check.
  expect_error(check(tool_->signature_b64("a", "version:0.5.1"), changed, "0.5.0"), kVerificationFailed);
}

// decode_base64_text takes standard padded base64 with no whitespace and then requires the result
// to be valid UTF-8. A base64 error gives the byte value and its offset; a UTF-8 error quotes the
// input.
TEST(DecodeBase64Text, DecodesUtf8TextOrNamesTheDefect) {
  struct Case {
    const char* b64;
    std::string expected;  // the text, or the error
    bool ok;
  };
  const auto not_utf8 = [](const char* b64) {
    return std::string("The value \"") + b64 +
           "\" could not be decoded as UTF-8 text; it must be the base64-encoded contents of the release's "
           "signature file.";
  };
  // Symbol values are decimal byte values, e.g. 61 is '=', 10 is '\n' and 32 is a blank. Padding
  // is accepted only at the end, and only to fill out a group of four.
  const Case cases[] = {
      {"", "", true},
      {"QQ==", "A", true},
      {"QUI=", "AB", true},
      {"QUJD", "ABC", true},
      {"8J+YgA==", "\xF0\x9F\x98\x80", true},  // U+1F600
      {"5Lit5paH", "\xE4\xB8\xAD\xE6\x96\x87", true},
      {"QQ", "Invalid input length.", false},
      {"QUJDRA=", "Invalid input length.", false},
      {"QR==", "Invalid last symbol 82, offset 1.", false},
      {"QUJ=", "Invalid last symbol 74, offset 2.", false},
      {"Q!==", "Invalid symbol 33, offset 1.", false},
      {"QQ=A", "Invalid symbol 61, offset 2.", false},
      {"QQ===", "Invalid symbol 61, offset 2.", false},
      {"QUJD\n", "Invalid symbol 10, offset 4.", false},
      {" QUJD", "Invalid symbol 32, offset 0.", false},
      {"QUJD-_==", "Invalid symbol 45, offset 4.", false},  // the URL-safe alphabet is not accepted
      {"a0R\xCC", "Invalid symbol 204, offset 3.", false},     // bytes above 0x7F are no symbols
      {"QUJ\xAF", "Invalid symbol 175, offset 3.", false},
      {"//79", not_utf8("//79"), false},                   // FF FE FD
      {"wK8=", not_utf8("wK8="), false},                   // overlong "/"
      {"7aCA", not_utf8("7aCA"), false},                   // a surrogate
      {"9JCAgA==", not_utf8("9JCAgA=="), false},           // above U+10FFFF
      {"4oI=", not_utf8("4oI="), false},                   // cut short
  };
  // The ASSERT ends the test at the first row whose success or failure is wrong, so * or error()
  // is never read from the wrong kind of result.
  for (const auto& c : cases) {
    const auto result = decode_base64_text(c.b64);
    if (c.ok) {
      ASSERT_TRUE(result) << c.b64 << ": " << result.error();
      EXPECT_EQ(*result, c.expected) << c.b64;
    } else {
      ASSERT_FALSE(result) << c.b64 << " decoded";
      EXPECT_EQ(result.error(), c.expected) << c.b64;
    }
  }
}

}  // namespace
}  // namespace wrenfold::minisign
