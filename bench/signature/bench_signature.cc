// verify_update_signature over a 64 MiB package, for both signature
// algorithms. Keys and signatures come from the minisign tool, in a new
// temporary folder that is removed at the end unless WRENFOLD_BENCH_KEEP_FILES
// is set (then its name is printed, so `minisign -V` can be timed on the same
// files).
#include <benchmark/benchmark.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/minisign/minisign.h"

namespace {

namespace fs = std::filesystem;

// 64 << 20 is 64 × 1,048,576 = 67,108,864 bytes, and the byte rate each benchmark reports counts
// this once per iteration.
constexpr size_t kPackageSize = size_t{64} << 20;

// Reads the file's raw bytes whole, so the key and each signature reach the verifier as base64 of
// the complete file text.
std::string base64_of_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return wrenfold::minisign::encode_base64(text.str());
}

// ready turns true only after the key pair, both signatures and all three files are in place;
// until then both benchmarks skip with an error.
struct Fixture {
  fs::path dir;
  std::vector<uint8_t> package;
  std::string key;
  std::string prehashed_signature;  // "ED"
  std::string legacy_signature;     // "Ed"
  bool ready = false;

  Fixture() {
    if (sodium_init() < 0) return;
    // mkdtemp rewrites the XXXXXX in this array, so it must be writable; once dir is set, the
    // destructor removes the folder even if a later step fails.
    char pattern[] = "/tmp/wrenfold-bench-signature-XXXXXX";
    if (!mkdtemp(pattern)) return;
    dir = pattern;
    package.resize(kPackageSize);
    // A fixed seed gives the same package bytes on every run.
    randombytes_buf_deterministic(package.data(), package.size(), std::array<unsigned char, 32>{1}.data());
    std::ofstream(dir / "package.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(package.data()), static_cast<std::streamsize>(package.size()));
    const std::string d = dir.string();
    const std::string tool = WRENFOLD_MINISIGN;
    // -W makes a key without a password, so no command waits on a prompt; -l signs the legacy way,
    // and without it the signature is prehashed; both carry the trusted comment version:0.5.0, the
    // same version that verify passes.
    const std::string commands[] = {
        tool + " -G -W -p " + d + "/key.pub -s " + d + "/key.sec >/dev/null",
        tool + " -S -s " + d + "/key.sec -m " + d + "/package.bin -x " + d + "/prehashed.minisig -t version:0.5.0",
        tool + " -S -l -s " + d + "/key.sec -m " + d + "/package.bin -x " + d + "/legacy.minisig -t version:0.5.0",
    };
    for (const auto& command : commands) {
      if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        return;
      }
    }
    key = base64_of_file(dir / "key.pub");
    prehashed_signature = base64_of_file(dir / "prehashed.minisig");
    legacy_signature = base64_of_file(dir / "legacy.minisig");
    ready = true;
  }
  ~Fixture() {
    if (dir.empty()) return;
    if (std::getenv("WRENFOLD_BENCH_KEEP_FILES")) {
      std::fprintf(stderr, "package, key and signatures kept in %s\n", dir.string().c_str());
    } else {
      fs::remove_all(dir);
    }
  }
};

// Built on first use, so the key making and the 64 MiB write happen once, outside the timed loops,
// and both benchmarks share them; the folder is cleaned up at program exit.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void verify(benchmark::State& state, bool legacy) {
  auto& f = fixture();
  if (!f.ready) {
    state.SkipWithError("could not make the key and signatures with minisign");
    return;
  }
  const std::string& signature = legacy ? f.legacy_signature : f.prehashed_signature;
  for (auto _ : state) {
    auto status = wrenfold::minisign::verify_update_signature({f.key}, signature, f.package, "0.5.0");
    if (!status) {
      state.SkipWithError(status.error().c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPackageSize));
}

void BM_VerifyUpdateSignature_Prehashed(benchmark::State& state) { verify(state, false); }
void BM_VerifyUpdateSignature_Legacy(benchmark::State& state) { verify(state, true); }

BENCHMARK(BM_VerifyUpdateSignature_Prehashed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VerifyUpdateSignature_Legacy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
