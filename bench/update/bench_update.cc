// The update download over loopback HTTPS: download_and_verify of a 200 MiB
// package beside `curl -o` and `minisign -V` of the same file, the process's
// peak resident set, and how many progress records a 500 ms throttle lets
// through during a fast download.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sodium.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/run_tool.h"
#include "http/test_https_server.h"
#include "lib/http_client.h"
#include "lib/minisign.h"
#include "update/package_download.h"
#include "update/release_signer.h"
#include "update/update_test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using wrenfold::testing::run_tool;
using namespace wrenfold;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kPackageBytes = std::uint64_t{200} << 20;
constexpr auto kPublishInterval = std::chrono::milliseconds(500);

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

// The package file, its signature, the test CA and a server, made once.
struct Fixture {
  std::string problem;
  fs::path folder;
  fs::path package_file;
  fs::path signature_file;
  std::optional<testing::ReleaseSigner> signer;
  std::string signature_b64;
  const testing::TestTls* tls = nullptr;
  std::unique_ptr<testkit::TestHttpsServer> server;
  double rss_before_downloads_mib = 0;

  Fixture() {
    testing::clear_proxy_environment();
    std::string pattern = (fs::temp_directory_path() / "wrenfold-bench-update-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      problem = "mkdtemp failed";
      return;
    }
    folder = pattern;
    package_file = folder / "package.zip";
    {
      // Written in pieces: the benchmark process never holds the package
      // except as the download's result.
      std::ofstream out(package_file, std::ios::binary);
      std::vector<char> block(1 << 20);
      std::uint32_t x = 12345;
      for (std::uint64_t written = 0; written < kPackageBytes; written += block.size()) {
        for (auto& byte : block) {
          x = x * 1103515245u + 12345u;
          byte = static_cast<char>(x >> 24);
        }
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
    }
    auto made = testing::ReleaseSigner::create(WRENFOLD_MINISIGN);
    if (!made) {
      problem = made.error();
      return;
    }
    signer.emplace(std::move(*made));
    auto signature = signer->sign_file_b64(package_file, "timestamp:1700000000\tversion:0.5.0");
    if (!signature) {
      problem = signature.error();
      return;
    }
    signature_b64 = *signature;
    auto tls_made = testing::shared_test_tls();
    if (!tls_made) {
      problem = tls_made.error();
      return;
    }
    tls = *tls_made;
    server = std::make_unique<testkit::TestHttpsServer>(tls->server.cert_file, tls->server.key_file);
    const fs::path file = package_file;
    server->routes().Get("/package.zip", [file](const httplib::Request&, httplib::Response& res) {
      auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
      res.set_content_provider(kPackageBytes, "application/octet-stream",
                               [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 std::vector<char> piece(std::min<std::size_t>(length, 256 * 1024));
                                 in->seekg(static_cast<std::streamoff>(offset));
                                 in->read(piece.data(), static_cast<std::streamsize>(piece.size()));
                                 return in->gcount() > 0 && sink.write(piece.data(), static_cast<std::size_t>(in->gcount()));
                               });
    });
    if (!server->start()) {
      problem = "the HTTPS server did not start";
      return;
    }
    rss_before_downloads_mib = peak_rss_mib();
  }

  ~Fixture() {
    if (server) server->stop();
    if (!folder.empty()) {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  }

  update::OfferedUpdate offer() const {
    update::OfferedUpdate update;
    update.version = "0.5.0";
    update.current_version = "0.4.9";
    update.download_url = server->url("/package.zip");
    update.signature = signature_b64;
    update.pubkey = signer->pubkey_b64();
    update.request.extra_ca_pem = tls->pki.ca().cert_pem;
    return update;
  }
};

Fixture& fixture() {
  static Fixture instance;
  return instance;
}

// The run's rule for "downloading" records: one when 500 ms have passed
// since the last, or when an announced size is met exactly.
struct Throttle {
  Clock::time_point start = Clock::now();
  Clock::time_point last = start;
  Clock::time_point last_chunk = start;
  std::uint64_t downloaded = 0;
  std::uint64_t chunks = 0;
  std::uint64_t publications = 0;

  void chunk(std::size_t length, std::optional<std::uint64_t> total) {
    ++chunks;
    downloaded += length;
    const auto now = Clock::now();
    last_chunk = now;
    if (now - last >= kPublishInterval || (total && downloaded == *total)) {
      ++publications;
      last = now;
    }
  }
};

void BM_DownloadAndVerify(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.problem.empty()) {
    state.SkipWithError(f.problem.c_str());
    return;
  }
  const update::OfferedUpdate offer = f.offer();
  std::uint64_t chunks = 0, publications = 0;
  double seconds = 0;           // until the verified package is back
  double transfer_seconds = 0;  // until the last chunk
  for (auto _ : state) {
    Throttle throttle;
    const auto start = throttle.start;
    auto package = update::download_and_verify(
        offer, [&](std::size_t length, std::optional<std::uint64_t> total) { throttle.chunk(length, total); }, {});
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    if (!package) {
      state.SkipWithError(package.error().text.c_str());
      return;
    }
    if (package->size() != kPackageBytes) {
      state.SkipWithError("short package");
      return;
    }
    transfer_seconds += std::chrono::duration<double>(throttle.last_chunk - start).count();
    chunks += throttle.chunks;
    publications += throttle.publications;
  }
  const double mib = static_cast<double>(kPackageBytes) / (1 << 20);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
  state.counters["chunks"] = static_cast<double>(chunks) / static_cast<double>(state.iterations());
  state.counters["transfer_ms"] = 1000 * transfer_seconds / static_cast<double>(state.iterations());
  state.counters["chunks_per_s"] = static_cast<double>(chunks) / transfer_seconds;
  state.counters["publications"] = static_cast<double>(publications) / static_cast<double>(state.iterations());
  state.counters["publications_per_s"] = static_cast<double>(publications) / transfer_seconds;
  state.counters["package_MiB"] = mib;
  state.counters["rss_before_MiB"] = f.rss_before_downloads_mib;
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  state.counters["peak_minus_package_MiB"] = peak_rss_mib() - mib;
}
BENCHMARK(BM_DownloadAndVerify)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CurlThenMinisign(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.problem.empty()) {
    state.SkipWithError(f.problem.c_str());
    return;
  }
  const fs::path ca = f.tls->pki.ca().cert_file;
  const fs::path out = f.folder / "downloaded.zip";
  const fs::path sig = f.folder / "downloaded.zip.minisig";
  const fs::path pub = f.signer->folder() / "a.pub";
  {
    // The signature file as minisign wants it: the decoded text.
    std::string b64 = f.signature_b64;
    std::string text(b64.size(), '\0');
    std::size_t length = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(), b64.data(), b64.size(), nullptr,
                      &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    text.resize(length);
    std::ofstream(sig, std::ios::binary) << text;
  }
  for (auto _ : state) {
    if (!run_tool({WRENFOLD_CURL, "-sS", "--fail", "--proto", "=https", "--cacert", ca.string(), "-o", out.string(),
              f.server->url("/package.zip")})) {
      state.SkipWithError("curl failed");
      return;
    }
    if (!run_tool({WRENFOLD_MINISIGN, "-V", "-q", "-p", pub.string(), "-m", out.string(), "-x", sig.string()})) {
      state.SkipWithError("minisign -V failed");
      return;
    }
    std::error_code ignored;
    fs::remove(out, ignored);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}
BENCHMARK(BM_CurlThenMinisign)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The parts of the download, for the breakdown: the HTTP transfer alone
// (every chunk dropped), then the signature check of the whole package in
// memory.
void BM_TransferOnly(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.problem.empty()) {
    state.SkipWithError(f.problem.c_str());
    return;
  }
  platform::HttpOptions options;
  options.extra_ca_pem = f.tls->pki.ca().cert_pem;
  for (auto _ : state) {
    std::uint64_t received = 0;
    auto response = platform::http_get(f.server->url("/package.zip"), options, {}, [&](std::string_view chunk) -> Status {
      received += chunk.size();
      return {};
    });
    if (!response || received != kPackageBytes) {
      state.SkipWithError("transfer failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}
BENCHMARK(BM_TransferOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Keeping 16 KiB chunks in a buffer reserved for the whole package, as the
// download does: the cost of first touching 200 MiB of fresh memory.
void BM_KeepChunksOnly(benchmark::State& state) {
  const std::vector<std::uint8_t> chunk(16 * 1024, 0x5a);
  for (auto _ : state) {
    std::vector<std::uint8_t> package;
    package.reserve(kPackageBytes);
    while (package.size() < kPackageBytes) package.insert(package.end(), chunk.begin(), chunk.end());
    benchmark::DoNotOptimize(package.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}
BENCHMARK(BM_KeepChunksOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_VerifyOnly(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.problem.empty()) {
    state.SkipWithError(f.problem.c_str());
    return;
  }
  std::ifstream in(f.package_file, std::ios::binary);
  std::vector<std::uint8_t> package(kPackageBytes);
  in.read(reinterpret_cast<char*>(package.data()), static_cast<std::streamsize>(package.size()));
  const update::OfferedUpdate offer = f.offer();
  for (auto _ : state) {
    if (!minisign::verify_update_signature(offer.pubkey, offer.signature, package, offer.version)) {
      state.SkipWithError("verification failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}
BENCHMARK(BM_VerifyOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
