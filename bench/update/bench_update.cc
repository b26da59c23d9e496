// The update download against outside references, each the way a person
// would run it, all against one HTTPS server in a process of its own
// (`openssl s_server -WWW` on 127.0.0.1):
//
// - download + verify: update::download_and_verify of a 200 MiB package
//   (and of 1 GiB with --large), beside `curl -o` followed by `minisign -V`
//   of the same file, two child processes; rounds interleaved, the order
//   swapped every round; medians, spread, and the resident memory the
//   download adds;
// - the manifest: the update check's reader of a 4 MiB manifest beside the
//   JSON library's plain parse of the same bytes, each in a fresh process
//   of this program (--parse ours|plain FILE), interleaved.
//
// Usage: bench_update [--rounds N] [--large] [--large-rounds N] [--manifest-rounds N]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/http/http_client.h"
#include "lib/minisign/minisign.h"
#include "support/run_tool.h"
#include "support/temp_folder.h"
#include "lib/json/json_document.h"
#include "update/manifest.h"
#include "update/package_download.h"
#include "update/release_signer.h"
#include "update/update_test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace wrenfold;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
constexpr auto kPublishInterval = std::chrono::milliseconds(500);

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// A field of /proc/self/status in MiB ("VmRSS", "VmHWM").
double status_mib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0;
}

// CPU time (user + system) used so far by this process's threads, or by
// its waited-for children.
double cpu_ms(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_usec) / 1000; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Starts the peak resident set (VmHWM) over from the current one.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Median, quartiles and extremes of a sample.
struct Spread {
  double median = 0, low = 0, high = 0, q1 = 0, q3 = 0;
};

double quantile(std::vector<double> sorted, double q) {
  if (sorted.empty()) return 0;
  const double at = q * static_cast<double>(sorted.size() - 1);
  const auto below = static_cast<std::size_t>(at);
  const std::size_t above = std::min(below + 1, sorted.size() - 1);
  return sorted[below] + (sorted[above] - sorted[below]) * (at - static_cast<double>(below));
}

Spread spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return {};
  return {quantile(values, 0.5), values.front(), values.back(), quantile(values, 0.25), quantile(values, 0.75)};
}

std::string describe(const Spread& s, const char* unit = " ms") {
  char text[160];
  std::snprintf(text, sizeof text, "%8.1f%s (min %.1f, q1 %.1f, q3 %.1f, max %.1f)", s.median, unit, s.low, s.q1,
                s.q3, s.high);
  return text;
}

std::string describe_ratio(const Spread& s) {
  char text[160];
  std::snprintf(text, sizeof text, "%.3f (min %.3f, q1 %.3f, q3 %.3f, max %.3f)", s.median, s.low, s.q1, s.q3,
                s.high);
  return text;
}

// A child process with its standard output on a pipe and its standard
// error on /dev/null; killed and reaped when the object goes, unless it
// has been waited for.
class Child {
 public:
  static std::optional<Child> start(const std::vector<std::string>& argv, const fs::path& folder = {}) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      return std::nullopt;
    }
    Child child;
    child.pid_ = pid;
    child.out_ = ::fdopen(out[0], "r");
    return child;
  }

  Child(Child&& other) noexcept
      : pid_(std::exchange(other.pid_, -1)), out_(std::exchange(other.out_, nullptr)) {}
  Child& operator=(Child&&) = delete;
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      wait();
    }
    if (out_) std::fclose(out_);
  }

  // The next line of its output without the line feed; nothing at its end.
  std::optional<std::string> read_line() {
    char line[512];
    if (!out_ || !std::fgets(line, sizeof line, out_)) return std::nullopt;
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  // The CPU time (user + system) it has used so far.
  double cpu_ms() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the parenthesised name: state is the 3rd, utime the 14th.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i >= 14) ticks += std::stod(field);
    }
    return ticks * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

  // Its exit status (0 for success).
  int wait() {
    int status = 0;
    while (::waitpid(std::exchange(pid_, -1), &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  }

 private:
  Child() = default;
  pid_t pid_ = -1;
  std::FILE* out_ = nullptr;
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

struct Package {
  std::string name;
  std::uint64_t size = 0;
  std::string signature_b64;
  fs::path signature_file;  // the decoded text, for minisign -V
};

// The package files, their signatures, the test CA and the server process.
struct Fixture {
  testing::TempFolder temp;
  fs::path served = temp / "served";
  std::optional<testing::ReleaseSigner> signer;
  const testing::TestTls* tls = nullptr;
  std::optional<Child> server;
  std::string base_url;

  std::string setup(const std::vector<std::uint64_t>& sizes) {
    testing::clear_proxy_environment();
    fs::create_directories(served);
    fs::create_directories(temp / "installers");
    auto made = testing::ReleaseSigner::create(WRENFOLD_MINISIGN);
    if (!made) return made.error();
    signer.emplace(std::move(*made));
    auto tls_made = testing::shared_test_tls();
    if (!tls_made) return tls_made.error();
    tls = *tls_made;
    for (std::uint64_t size : sizes) {
      Package package;
      package.name = "package-" + std::to_string(size / kMiB) + ".zip";
      package.size = size;
      const fs::path file = served / package.name;
      write_package(file, size, static_cast<std::uint32_t>(size / kMiB));
      auto signature = signer->sign_file_b64(file, "timestamp:1700000000\tversion:0.5.0");
      if (!signature) return signature.error();
      package.signature_b64 = *signature;
      auto text = minisign::decode_base64_text(*signature);
      if (!text) return text.error();
      package.signature_file = temp / (package.name + ".minisig");
      std::ofstream(package.signature_file, std::ios::binary) << *text;
      packages.push_back(std::move(package));
    }
    // The server reads the files from its working folder.
    auto started = Child::start({WRENFOLD_OPENSSL, "s_server", "-WWW", "-accept", "127.0.0.1:0", "-cert",
                           tls->server.cert_file.string(), "-key", tls->server.key_file.string()},
                          served);
    if (!started) return "openssl s_server did not start";
    server.emplace(std::move(*started));
    // It names its port once it listens: "ACCEPT 127.0.0.1:PORT".
    for (std::optional<std::string> line; (line = server->read_line());) {
      if (line->starts_with("ACCEPT ")) {
        base_url = "https://" + line->substr(7);
        return {};
      }
    }
    return "openssl s_server ended without listening";
  }

  update::OfferedUpdate offer(const Package& package) const {
    update::OfferedUpdate update;
    update.version = "0.5.0";
    update.current_version = "0.4.9";
    update.download_url = base_url + "/" + package.name;
    update.signature = package.signature_b64;
    update.pubkeys = {signer->pubkey_b64()};
    update.request.extra_ca_pem = tls->pki.ca().cert_pem;
    update.request.get = http::http_get;
    update.install.product_name = "Wrenfold Reader";
    update.install.temp_folder = temp / "installers";
    return update;
  }

  std::vector<Package> packages;
};

// The run's rule for "downloading" records: one when 500 ms have passed
// since the last, or when an announced size is met exactly.
struct Throttle {
  Clock::time_point last = Clock::now();
  std::uint64_t downloaded = 0;
  std::uint64_t publications = 0;

  void chunk(std::size_t length, std::optional<std::uint64_t> total) {
    downloaded += length;
    const auto now = Clock::now();
    if (now - last >= kPublishInterval || (total && downloaded == *total)) {
      ++publications;
      last = now;
    }
  }
};

struct OursRun {
  double ms = 0;
  double cpu_ms = 0;
  double transfer_thread_cpu_ms = 0;  // the calling thread: transfer and file
  double server_cpu_ms = 0;
  double rss_before = 0;
  double rss_added = 0;
};

std::optional<OursRun> run_ours(const Fixture& f, const Package& package) {
  const update::OfferedUpdate offer = f.offer(package);
  OursRun run;
  run.rss_before = status_mib("VmRSS");
  reset_peak_rss();
  Throttle throttle;
  const auto start = Clock::now();
  const double cpu_start = cpu_ms(RUSAGE_SELF);
  const double thread_start = cpu_ms(RUSAGE_THREAD);
  const double server_start = f.server->cpu_ms();
  auto result = update::download_and_verify(
      offer, [&](std::size_t length, std::optional<std::uint64_t> total) { throttle.chunk(length, total); }, {});
  run.ms = ms_since(start);
  run.cpu_ms = cpu_ms(RUSAGE_SELF) - cpu_start;
  run.transfer_thread_cpu_ms = cpu_ms(RUSAGE_THREAD) - thread_start;
  run.server_cpu_ms = f.server->cpu_ms() - server_start;
  run.rss_added = status_mib("VmHWM") - run.rss_before;
  if (!result) {
    std::fprintf(stderr, "download_and_verify: %s\n", result.error().text.c_str());
    return std::nullopt;
  }
  const bool whole = fs::file_size(result->file) == package.size;
  fs::remove_all(result->folder);
  if (!whole) return std::nullopt;
  return run;
}

struct ReferenceRun {
  double curl_ms = 0;
  double minisign_ms = 0;
  double cpu_ms = 0;  // both tools
  double curl_cpu_ms = 0;
  double server_cpu_ms = 0;
};

std::optional<ReferenceRun> run_reference(const Fixture& f, const Package& package) {
  const fs::path out = f.temp / "downloaded.zip";
  ReferenceRun run;
  const double cpu_start = cpu_ms(RUSAGE_CHILDREN);
  const double server_start = f.server->cpu_ms();
  auto start = Clock::now();
  auto fetched = testing::run_tool({WRENFOLD_CURL, "-sS", "--fail", "--proto", "=https", "--cacert",
                                    f.tls->pki.ca().cert_file.string(), "-o", out.string(),
                                    f.base_url + "/" + package.name},
                                   f.temp / "curl.log");
  run.curl_ms = ms_since(start);
  run.server_cpu_ms = f.server->cpu_ms() - server_start;
  run.curl_cpu_ms = cpu_ms(RUSAGE_CHILDREN) - cpu_start;
  if (!fetched) {
    std::fprintf(stderr, "%s\n", fetched.error().c_str());
    return std::nullopt;
  }
  start = Clock::now();
  auto verified = testing::run_tool({WRENFOLD_MINISIGN, "-V", "-q", "-p", (f.signer->folder() / "a.pub").string(),
                                     "-m", out.string(), "-x", package.signature_file.string()},
                                    f.temp / "minisign.log");
  run.minisign_ms = ms_since(start);
  run.cpu_ms = cpu_ms(RUSAGE_CHILDREN) - cpu_start;
  std::error_code ignored;
  fs::remove(out, ignored);
  if (!verified) {
    std::fprintf(stderr, "%s\n", verified.error().c_str());
    return std::nullopt;
  }
  return run;
}

// `rounds` interleaved rounds of ours and the reference, the order swapped
// every round, after one of each to warm up.
bool compare_download(const Fixture& f, const Package& package, int rounds) {
  std::printf("\n== download + verify, %llu MiB, %d rounds, server: openssl s_server -WWW (own process)\n",
              static_cast<unsigned long long>(package.size / kMiB), rounds);
  std::printf("load average before: %s\n", load_average().c_str());
  if (!run_ours(f, package) || !run_reference(f, package)) return false;
  std::vector<double> ours, reference, curl, minisign, ratios, added, before, ours_cpu, reference_cpu,
      whole_cpu_ratios, idle_models, transfer_thread_cpu, server_cpu;
  for (int round = 0; round < rounds; ++round) {
    std::optional<OursRun> a;
    std::optional<ReferenceRun> b;
    if (round % 2 == 0) {
      a = run_ours(f, package);
      b = run_reference(f, package);
    } else {
      b = run_reference(f, package);
      a = run_ours(f, package);
    }
    if (!a || !b) return false;
    const double reference_ms = b->curl_ms + b->minisign_ms;
    ours.push_back(a->ms);
    reference.push_back(reference_ms);
    curl.push_back(b->curl_ms);
    minisign.push_back(b->minisign_ms);
    ratios.push_back(a->ms / reference_ms);
    ours_cpu.push_back(a->cpu_ms);
    whole_cpu_ratios.push_back((a->cpu_ms + a->server_cpu_ms) / (b->cpu_ms + b->server_cpu_ms));
    reference_cpu.push_back(b->cpu_ms);
    {
      // On two idle cores: ours takes the longest of its transfer thread,
      // its hash thread, the server and half of all the CPU time; the
      // reference takes the longer of curl and the server, then minisign.
      const double hash_thread = a->cpu_ms - a->transfer_thread_cpu_ms;
      transfer_thread_cpu.push_back(a->transfer_thread_cpu_ms);
      server_cpu.push_back(a->server_cpu_ms);
      const double ours_idle = std::max({a->transfer_thread_cpu_ms, hash_thread, a->server_cpu_ms,
                                         (a->cpu_ms + a->server_cpu_ms) / 2});
      const double reference_idle = std::max(b->curl_cpu_ms, b->server_cpu_ms) + (b->cpu_ms - b->curl_cpu_ms);
      idle_models.push_back(ours_idle / reference_idle);
    }
    added.push_back(a->rss_added);
    before.push_back(a->rss_before);
    std::printf(
        "round %2d: ours %7.1f ms (cpu %6.1f) | curl %7.1f + minisign %7.1f = %7.1f ms (cpu %6.1f) | ratio %.3f | "
        "+%.1f MiB\n",
        round + 1, a->ms, a->cpu_ms, b->curl_ms, b->minisign_ms, reference_ms, b->cpu_ms, a->ms / reference_ms,
        a->rss_added);
  }
  const Spread o = spread_of(ours), r = spread_of(reference), c = spread_of(curl), m = spread_of(minisign);
  std::printf("download_and_verify      %s\n", describe(o).c_str());
  std::printf("curl -o + minisign -V    %s\n", describe(r).c_str());
  std::printf("  curl -o alone          %s\n", describe(c).c_str());
  std::printf("  minisign -V alone      %s\n", describe(m).c_str());
  std::printf("ratio of medians         %.3f\n", o.median / r.median);
  const Spread oc = spread_of(ours_cpu), rc = spread_of(reference_cpu);
  std::printf("cpu: ours %s\n     reference %s\n     ratio of medians %.3f\n", describe(oc).c_str(),
              describe(rc).c_str(), oc.median / rc.median);
  std::printf("per-round ratio          %s\n", describe_ratio(spread_of(ratios)).c_str());
  // What no overlap can beat: the longer of the two parts on idle cores;
  // on busy cores, where every runnable thread waits for its turn, the CPU
  // time of the whole download, the server's included.
  std::printf("limit max(transfer, hash) / reference: %.3f\n", std::max(c.median, m.median) / r.median);
  std::printf("  ours, transfer's thread %s\n", describe(spread_of(transfer_thread_cpu)).c_str());
  std::printf("  server, during ours    %s\n", describe(spread_of(server_cpu)).c_str());
  std::printf("cpu of client + server, ours / reference: %s\n", describe_ratio(spread_of(whole_cpu_ratios)).c_str());
  std::printf("model of two idle cores from the CPU times, ours / reference: %s\n",
              describe_ratio(spread_of(idle_models)).c_str());
  std::printf("resident before          %s\n", describe(spread_of(before), " MiB").c_str());
  std::printf("peak added by a download %s\n", describe(spread_of(added), " MiB").c_str());
  std::printf("load average after: %s\n", load_average().c_str());
  return true;
}

// Reading a 4 MiB manifest of about 190,000 small members.
std::string many_member_manifest() {
  std::string text = R"({"version":"0.5.0","url":"https://example.org/a.zip","signature":"c2ln")";
  for (int i = 0; text.size() < (4u << 20) - 32; ++i) text += ",\"m" + std::to_string(i) + "\":{\"a\":[1]}";
  text += "}";
  return text;
}

// In a fresh process: reads `file`, parses it once the way `how` says and
// prints the milliseconds the parse took.
int parse_once(const std::string& how, const fs::path& file) {
  const std::string text = testing::read_file(file);
  const auto start = Clock::now();
  std::size_t members = 0;
  if (how == "ours") {
    auto document = json::parse_json_document(text);
    if (!document) return 1;
    auto manifest = update::read_manifest(*document);
    if (!manifest) return 1;
    members = document->value.size();
  } else {
    auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return 1;
    members = value.size();
  }
  const double ms = ms_since(start);
  std::printf("%.3f %zu\n", ms, members);
  return 0;
}

bool compare_manifest(const Fixture& f, int rounds) {
  const fs::path file = f.temp / "manifest.json";
  std::ofstream(file, std::ios::binary) << many_member_manifest();
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  auto once = [&](const char* how) -> std::optional<double> {
    auto child = Child::start({self, "--parse", how, file.string()});
    if (!child) return std::nullopt;
    auto line = child->read_line();
    if (child->wait() != 0 || !line) return std::nullopt;
    return std::stod(*line);
  };
  std::printf("\n== manifest of %llu bytes, %d rounds, each parse in a fresh process\n",
              static_cast<unsigned long long>(fs::file_size(file)), rounds);
  std::printf("load average before: %s\n", load_average().c_str());
  std::vector<double> ours, plain, ratios;
  for (int round = 0; round < rounds; ++round) {
    std::optional<double> a, b;
    if (round % 2 == 0) {
      a = once("ours");
      b = once("plain");
    } else {
      b = once("plain");
      a = once("ours");
    }
    if (!a || !b) return false;
    ours.push_back(*a);
    plain.push_back(*b);
    ratios.push_back(*a / *b);
  }
  const Spread o = spread_of(ours), p = spread_of(plain);
  std::printf("parse_json_document + read_manifest %s\n", describe(o).c_str());
  std::printf("plain JSON parse                    %s\n", describe(p).c_str());
  std::printf("ratio of medians %.3f; per-round ratio %s\n", o.median / p.median,
              describe_ratio(spread_of(ratios)).c_str());
  std::printf("load average after: %s\n", load_average().c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "--parse") return parse_once(args[1], args[2]);
  int rounds = 9, large_rounds = 5, manifest_rounds = 15;
  bool large = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--large") {
      large = true;
    } else if (i + 1 < args.size() && args[i] == "--rounds") {
      rounds = std::stoi(args[++i]);
    } else if (i + 1 < args.size() && args[i] == "--large-rounds") {
      large_rounds = std::stoi(args[++i]);
    } else if (i + 1 < args.size() && args[i] == "--manifest-rounds") {
      manifest_rounds = std::stoi(args[++i]);
    } else {
      std::fprintf(stderr, "usage: bench_update [--rounds N] [--large] [--large-rounds N] [--manifest-rounds N]\n");
      return 2;
    }
  }
  std::vector<std::uint64_t> sizes{200 * kMiB};
  if (large) sizes.push_back(1024 * kMiB);
  Fixture f;
  if (std::string problem = f.setup(sizes); !problem.empty()) {
    std::fprintf(stderr, "set-up failed: %s\n", problem.c_str());
    return 1;
  }
  std::printf("cores: %u; load average at start: %s\n", std::thread::hardware_concurrency(), load_average().c_str());
  bool ok = compare_download(f, f.packages[0], rounds);
  if (ok && large) ok = compare_download(f, f.packages[1], large_rounds);
  if (ok && manifest_rounds > 0) ok = compare_manifest(f, manifest_rounds);
  std::fflush(stdout);
  return ok ? 0 : 1;
}
