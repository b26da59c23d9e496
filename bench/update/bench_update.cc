// The update download over loopback HTTPS: download_and_verify of a 200 MiB
// package (written to disk as it arrives, hashed on the fly) beside `curl -o`
// and `minisign -V` of the same file; the resident memory the download adds,
// for 200 MiB and 1 GiB; and how much a download that broke off at half is
// sent again when it is continued.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "http/test_https_server.h"
#include "lib/http_client.h"
#include "lib/minisign.h"
#include "support/run_tool.h"
#include "update/json_document.h"
#include "update/manifest.h"
#include "update/package_download.h"
#include "update/release_signer.h"
#include "update/update_test_support.h"

namespace {

namespace fs = std::filesystem;
using wrenfold::testing::run_tool;
using namespace wrenfold;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr std::uint64_t kPackageBytes = 200 * kMiB;
constexpr std::uint64_t kLargePackageBytes = 1024 * kMiB;
constexpr auto kPublishInterval = std::chrono::milliseconds(500);

// The process's resident set now, from /proc/self/statm.
double rss_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// Samples the resident set every 5 ms while it lives; the highest reading.
class RssSampler {
 public:
  RssSampler() : thread_([this] {
    while (!stop_.load()) {
      const double now = rss_mib();
      double seen = peak_.load();
      while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }) {}
  ~RssSampler() { stop(); }
  double stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return peak_.load();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> peak_{0};
  std::thread thread_;
};

// A file of `size` pseudo-random bytes, written in 1 MiB pieces.
void write_package(const fs::path& file, std::uint64_t size, std::uint32_t seed) {
  std::ofstream out(file, std::ios::binary);
  std::vector<char> block(kMiB);
  std::uint32_t x = seed;
  for (std::uint64_t written = 0; written < size; written += block.size()) {
    for (auto& byte : block) {
      x = x * 1103515245u + 12345u;
      byte = static_cast<char>(x >> 24);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

// Serves `file` under `path` with an ETag and byte ranges; `cut` makes the
// next answer break off at half of what it sends. `sent` counts body bytes.
struct ServedFile {
  fs::path file;
  std::uint64_t size = 0;
  std::string signature_b64;
  std::atomic<bool> cut{false};
  std::atomic<std::uint64_t> sent{0};
};

void serve(testkit::TestHttpsServer& server, const std::string& path, ServedFile& served) {
  server.routes().Get(path, [&served](const httplib::Request& req, httplib::Response& res) {
    // Ranges are answered here; the server library would cut once more.
    const_cast<httplib::Request&>(req).ranges.clear();
    res.set_header("ETag", "\"bench-1\"");
    std::uint64_t from = 0;
    const std::string range = req.get_header_value("Range");
    if (!range.empty() && req.get_header_value("If-Range") == "\"bench-1\"") {
      from = std::stoull(range.substr(range.find('=') + 1));
      res.status = 206;
      res.set_header("Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(served.size - 1) + "/" +
                                          std::to_string(served.size));
    }
    const bool cut = served.cut.exchange(false);
    const std::uint64_t length = served.size - from;
    auto in = std::make_shared<std::ifstream>(served.file, std::ios::binary);
    res.set_content_provider(length, "application/octet-stream",
                             [in, from, length, cut, &served](std::size_t offset, std::size_t want,
                                                              httplib::DataSink& sink) {
                               if (cut && offset >= length / 2) return false;  // connection dropped
                               std::vector<char> piece(std::min<std::size_t>(want, 256 * 1024));
                               in->seekg(static_cast<std::streamoff>(from + offset));
                               in->read(piece.data(), static_cast<std::streamsize>(piece.size()));
                               const auto got = static_cast<std::size_t>(in->gcount());
                               served.sent += got;
                               return got > 0 && sink.write(piece.data(), got);
                             });
  });
}

// The package files, their signatures, the test CA and a server, made once.
struct Fixture {
  std::string problem;
  fs::path folder;
  std::optional<testing::ReleaseSigner> signer;
  ServedFile small;  // 200 MiB
  ServedFile large;  // 1 GiB
  const testing::TestTls* tls = nullptr;
  std::unique_ptr<testkit::TestHttpsServer> server;

  Fixture() {
    testing::clear_proxy_environment();
    std::string pattern = (fs::temp_directory_path() / "wrenfold-bench-update-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      problem = "mkdtemp failed";
      return;
    }
    folder = pattern;
    fs::create_directory(folder / "installers");
    auto made = testing::ReleaseSigner::create(WRENFOLD_MINISIGN);
    if (!made) {
      problem = made.error();
      return;
    }
    signer.emplace(std::move(*made));
    for (auto [served, size, name] : {std::tuple{&small, kPackageBytes, "package-200.zip"},
                                      std::tuple{&large, kLargePackageBytes, "package-1024.zip"}}) {
      served->file = folder / name;
      served->size = size;
      write_package(served->file, size, static_cast<std::uint32_t>(size / kMiB));
      auto signature = signer->sign_file_b64(served->file, "timestamp:1700000000\tversion:0.5.0");
      if (!signature) {
        problem = signature.error();
        return;
      }
      served->signature_b64 = *signature;
    }
    auto tls_made = testing::shared_test_tls();
    if (!tls_made) {
      problem = tls_made.error();
      return;
    }
    tls = *tls_made;
    server = std::make_unique<testkit::TestHttpsServer>(tls->server.cert_file, tls->server.key_file);
    serve(*server, "/package-200.zip", small);
    serve(*server, "/package-1024.zip", large);
    if (!server->start()) {
      problem = "the HTTPS server did not start";
      return;
    }
  }

  ~Fixture() {
    if (server) server->stop();
    if (!folder.empty()) {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
  }

  update::OfferedUpdate offer(const ServedFile& served) const {
    update::OfferedUpdate update;
    update.version = "0.5.0";
    update.current_version = "0.4.9";
    update.download_url = server->url("/" + served.file.filename().string());
    update.signature = served.signature_b64;
    update.pubkeys = {signer->pubkey_b64()};
    update.request.extra_ca_pem = tls->pki.ca().cert_pem;
    update.install.product_name = "Wrenfold Reader";
    update.install.temp_folder = folder / "installers";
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

// The download as the update run makes it, with the run's progress rule;
// the installer folder is removed after each iteration. `range(0)` is the
// package size in MiB (200 or 1024).
void BM_DownloadAndVerify(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.problem.empty()) {
    state.SkipWithError(f.problem.c_str());
    return;
  }
  const ServedFile& served = state.range(0) == 1024 ? f.large : f.small;
  const update::OfferedUpdate offer = f.offer(served);
  std::uint64_t chunks = 0, publications = 0;
  double transfer_seconds = 0;  // until the last chunk
  double rss_before = 0, rss_peak = 0;
  for (auto _ : state) {
    Throttle throttle;
    const auto start = throttle.start;
    rss_before = rss_mib();
    RssSampler sampler;
    auto package = update::download_and_verify(
        offer, [&](std::size_t length, std::optional<std::uint64_t> total) { throttle.chunk(length, total); }, {});
    rss_peak = std::max(rss_peak, sampler.stop());
    if (!package) {
      state.SkipWithError(package.error().text.c_str());
      return;
    }
    if (fs::file_size(package->file) != served.size) {
      state.SkipWithError("short package");
      return;
    }
    transfer_seconds += std::chrono::duration<double>(throttle.last_chunk - start).count();
    chunks += throttle.chunks;
    publications += throttle.publications;
    state.PauseTiming();
    fs::remove_all(package->folder);
    state.ResumeTiming();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * served.size));
  state.counters["chunks"] = static_cast<double>(chunks) / iterations;
  state.counters["transfer_ms"] = 1000 * transfer_seconds / iterations;
  state.counters["publications"] = static_cast<double>(publications) / iterations;
  state.counters["package_MiB"] = static_cast<double>(served.size / kMiB);
  state.counters["rss_before_MiB"] = rss_before;
  state.counters["rss_peak_MiB"] = rss_peak;
  state.counters["rss_added_MiB"] = rss_peak - rss_before;
}
BENCHMARK(BM_DownloadAndVerify)->Arg(200)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// A download that broke off at half, continued by the next call: the bytes
// the server sends for the second call, against the package size.
void BM_ResumeAfterHalf(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.problem.empty()) {
    state.SkipWithError(f.problem.c_str());
    return;
  }
  const update::OfferedUpdate offer = f.offer(f.small);
  double resent = 0, first = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.small.cut = true;
    f.small.sent = 0;
    auto broken = update::download_and_verify(offer, {}, {});
    if (broken) {
      state.SkipWithError("the cut download did not break off");
      return;
    }
    first = static_cast<double>(f.small.sent.load());
    f.small.sent = 0;
    state.ResumeTiming();
    auto resumed = update::download_and_verify(offer, {}, {});
    state.PauseTiming();
    if (!resumed) {
      state.SkipWithError(resumed.error().text.c_str());
      return;
    }
    resent = static_cast<double>(f.small.sent.load());
    fs::remove_all(resumed->folder);
    state.ResumeTiming();
  }
  state.counters["package_MiB"] = static_cast<double>(f.small.size / kMiB);
  state.counters["first_try_MiB"] = first / kMiB;
  state.counters["resent_MiB"] = resent / kMiB;
  state.counters["resent_fraction"] = resent / static_cast<double>(f.small.size);
}
BENCHMARK(BM_ResumeAfterHalf)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_CurlThenMinisign(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.problem.empty()) {
    state.SkipWithError(f.problem.c_str());
    return;
  }
  const fs::path ca = f.tls->pki.ca().cert_file;
  const fs::path out = f.folder / "downloaded.zip";
  const ServedFile& served = f.small;
  const fs::path sig = f.folder / "downloaded.zip.minisig";
  const fs::path pub = f.signer->folder() / "a.pub";
  {
    // The signature file as minisign wants it: the decoded text.
    std::string b64 = served.signature_b64;
    std::string text(b64.size(), '\0');
    std::size_t length = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(text.data()), text.size(), b64.data(), b64.size(), nullptr,
                      &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    text.resize(length);
    std::ofstream(sig, std::ios::binary) << text;
  }
  for (auto _ : state) {
    if (!run_tool({WRENFOLD_CURL, "-sS", "--fail", "--proto", "=https", "--cacert", ca.string(), "-o", out.string(),
              f.server->url("/package-200.zip")})) {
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
  http::HttpOptions options;
  options.extra_ca_pem = f.tls->pki.ca().cert_pem;
  for (auto _ : state) {
    std::uint64_t received = 0;
    auto response = http::http_get(f.server->url("/package-200.zip"), options, {}, [&](std::string_view chunk) -> http::Step {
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

// The signature check of the whole package in memory, for the breakdown.
void BM_VerifyOnly(benchmark::State& state) {
  Fixture& f = fixture();
  if (!f.problem.empty()) {
    state.SkipWithError(f.problem.c_str());
    return;
  }
  std::ifstream in(f.small.file, std::ios::binary);
  std::vector<std::uint8_t> package(kPackageBytes);
  in.read(reinterpret_cast<char*>(package.data()), static_cast<std::streamsize>(package.size()));
  const update::OfferedUpdate offer = f.offer(f.small);
  for (auto _ : state) {
    if (!minisign::verify_update_signature(offer.pubkeys, offer.signature, package, offer.version)) {
      state.SkipWithError("verification failed");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPackageBytes));
}
BENCHMARK(BM_VerifyOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Reading a 4 MiB manifest of about 190,000 small members: the update
// check's reader (one pass, building the document and noting duplicates)
// beside the JSON library's plain parse of the same text, which keeps no
// duplicates and is the floor for building the document.
std::string many_member_manifest() {
  std::string text = R"({"version":"0.5.0","url":"https://example.org/a.zip","signature":"c2ln")";
  for (int i = 0; text.size() < (4u << 20) - 32; ++i) text += ",\"m" + std::to_string(i) + "\":{\"a\":[1]}";
  text += "}";
  return text;
}

void BM_ReadManifestOfManyMembers(benchmark::State& state) {
  const std::string text = many_member_manifest();
  for (auto _ : state) {
    auto document = update::parse_json_document(text);
    if (!document) {
      state.SkipWithError(document.error().c_str());
      return;
    }
    auto manifest = update::read_manifest(*document);
    if (!manifest) {
      state.SkipWithError(manifest.error().c_str());
      return;
    }
    benchmark::DoNotOptimize(manifest->version);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadManifestOfManyMembers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_PlainJsonParseOfTheSameText(benchmark::State& state) {
  const std::string text = many_member_manifest();
  for (auto _ : state) {
    auto value = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(value.size());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PlainJsonParseOfTheSameText)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
