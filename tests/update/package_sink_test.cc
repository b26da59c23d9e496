// The package sink: bytes taken on one thread, written and hashed on its
// own, checked against real minisign signatures and a real full disk.
#include "update/package_sink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "update/release_signer.h"

namespace wrenfold::update {
namespace {

std::string make_package(std::size_t size) {
  std::string bytes(size, '\0');
  std::uint32_t seed = 11;
  for (auto& byte : bytes) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<char>(seed >> 24);
  }
  return bytes;
}

class PackageSinkTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto signer = testing::ReleaseSigner::create(WRENFOLD_MINISIGN);
    if (!signer) {
      problem_ = signer.error();
      return;
    }
    signer_.emplace(std::move(*signer));
  }
  static void TearDownTestSuite() { signer_.reset(); }
  void SetUp() override { ASSERT_TRUE(problem_.empty()) << problem_; }

  minisign::PackageVerifier verifier_for(const std::string& package, bool legacy = false) {
    auto signature = signer_->sign_b64({reinterpret_cast<const std::uint8_t*>(package.data()), package.size()},
                                       "version:0.5.0", "a", legacy);
    EXPECT_TRUE(signature) << signature.error();
    auto verifier = minisign::PackageVerifier::prepare({signer_->pubkey_b64()}, signature.value_or(""), "0.5.0");
    EXPECT_TRUE(verifier) << verifier.error();
    return std::move(*verifier);
  }

  static inline std::string problem_;
  static inline std::optional<testing::ReleaseSigner> signer_;
  testing::TempFolder temp_;
};

// Pieces smaller than, equal to and larger than a block, and a package
// several times the ring: every byte reaches the file in order, and the
// hash is the one the release was signed over.
TEST_F(PackageSinkTest, WritesAndHashesEveryPieceInOrder) {
  constexpr std::size_t kBlock = PackageSink::kBlockBytes;
  const std::size_t ring = PackageSink::kBlockCount * kBlock;
  struct Case {
    const char* name;
    std::size_t size;
    std::vector<std::size_t> pieces;  // repeated until the package is taken
  };
  const std::vector<Case> cases = {
      {"empty", 0, {1}},
      {"one byte", 1, {1}},
      {"transfer records", 3 * ring + 12345, {16 * 1024}},
      {"odd pieces across blocks", 2 * ring + 7, {1, 16 * 1024 + 7, kBlock - 1, kBlock, kBlock + 1}},
      {"larger than the ring at once", 3 * ring + 1, {ring + 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool legacy : {false, true}) {
      const std::string package = make_package(c.size);
      minisign::PackageVerifier verifier = verifier_for(package, legacy);
      const auto file = temp_.path() / (std::string(c.name) + (legacy ? ".legacy" : ".prehashed"));
      auto out = platform::open_private_file(file, /*keep=*/false);
      ASSERT_TRUE(out) << out.error();
      {
        PackageSink sink(std::move(*out), verifier);
        std::size_t at = 0;
        for (std::size_t i = 0; at < package.size(); ++i) {
          const std::size_t n = std::min(c.pieces[i % c.pieces.size()], package.size() - at);
          ASSERT_TRUE(sink.take(std::string_view(package).substr(at, n)));
          at += n;
        }
        auto finished = sink.finish();
        ASSERT_TRUE(finished) << finished.error();
      }
      EXPECT_EQ(testing::read_file(file), package);
      const auto bytes = testing::read_file_bytes(file);
      auto checked = legacy ? verifier.finish(bytes) : verifier.finish();
      EXPECT_TRUE(checked) << checked.error();
    }
  }
}

// A full disk: the take that meets it reports the write error, and so do
// the takes after it and the finish; nothing waits for ever.
TEST_F(PackageSinkTest, AWriteErrorIsReportedNotSwallowed) {
  const std::string package = make_package(4 * PackageSink::kBlockCount * PackageSink::kBlockBytes);
  minisign::PackageVerifier verifier = verifier_for(package);
  auto out = platform::AppendFile::open("/dev/full");
  ASSERT_TRUE(out) << out.error();
  PackageSink sink(std::move(*out), verifier);
  std::optional<std::string> error;
  for (std::size_t at = 0; at < package.size() && !error; at += 16 * 1024) {
    if (Status taken = sink.take(std::string_view(package).substr(at, 16 * 1024)); !taken) error = taken.error();
  }
  ASSERT_TRUE(error) << "a whole package was taken while nothing could be written";
  auto again = sink.take("more");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), *error);
  auto finished = sink.finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), *error);
  EXPECT_NE(error->find("space"), std::string::npos) << *error;
}

// Dropping a sink whose hash is behind joins its thread at once, and the
// file holds every byte taken (what a resumed download continues from).
TEST_F(PackageSinkTest, AbandonDropsTheHashNotTheBytes) {
  const std::string package = make_package(3 * PackageSink::kBlockCount * PackageSink::kBlockBytes + 1000);
  minisign::PackageVerifier verifier = verifier_for(package);
  const auto file = temp_.path() / "abandoned";
  auto out = platform::open_private_file(file, /*keep=*/false);
  ASSERT_TRUE(out) << out.error();
  {
    PackageSink sink(std::move(*out), verifier);
    ASSERT_TRUE(sink.take(package));
    sink.abandon();
    sink.abandon();
  }
  EXPECT_EQ(testing::read_file(file), package);
}

}  // namespace
}  // namespace wrenfold::update
